#include "hosts/shared/listing_service.h"

#include <utility>

#include "core/errors.h"
#include "hosts/posix/posix_path_style.h"
#include "hosts/readme/readme_fragment.h"

namespace quorvel {

std::shared_ptr<BasicServer> listingServer(const ListingSite& site,
                                           std::shared_ptr<KeptFolders> folders,
                                           std::shared_ptr<FolderReads> reads) {
  auto fileSystems = [rule = site.rule, folders = std::move(folders), reads = std::move(reads),
                      spare = site.spare] {
    return std::make_unique<PosixFileSystem>(rule, folders, reads, spare);
  };
  return std::make_shared<BasicServer>(site.mapper, site.pageFolder, fileSystems,
                                       PosixPathStyle::instance());
}

std::vector<std::string_view> ListingAnswer::pieces() const {
  if (kept) return kept->pieces();
  return {run.pieces.begin(), run.pieces.end()};
}

std::size_t ListingAnswer::size() const {
  return kept ? kept->size() : totalSize(run.pieces);
}

int failureStatus(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const FileSystemExhausted&) {
    return 503;
  } catch (...) {
    return 500;
  }
}

std::string failureText(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "an exception of unknown type";
  }
}

namespace {

// The details view reads its folder's README as the site's rule lets it be served.
ListingForm formOn(const ListingSite& site, ListingForm form) {
  if (form.details) form.readme = std::make_shared<ReadmeFiles>(site.rule);
  return form;
}

ListingAnswer failedAnswer(std::exception_ptr failure) {
  ListingAnswer answer;
  answer.status = failureStatus(failure);
  answer.failure = std::move(failure);
  return answer;
}

}  // namespace

ListingService::ListingService(std::shared_ptr<FolderCache> folders,
                               std::shared_ptr<PageCache> pages)
    : folders_(std::move(folders)), pages_(folders_ ? std::move(pages) : nullptr) {}

ListingCall ListingService::call(std::shared_ptr<BasicRequest> request, ListingForm form,
                                 std::string_view keyPrefix) const {
  const bool keepable = pages_ && !form.json;
  std::string key = keepable ? pageKey(*request, keyPrefix) : std::string();
  return {std::move(request), std::move(form), std::move(key)};
}

KeptPagePtr ListingService::find(const ListingSite& site, const ListingCall& call) const {
  if (call.key.empty()) return nullptr;
  return pages_->find(call.key, site.identity, unchangedCheck(site, call));
}

ListingAnswer ListingService::make(const ListingSite& site, const ListingCall& call) const
    noexcept {
  ListingAnswer answer;
  try {
    const std::shared_ptr<FolderCache>& folders = foldersFor(call);
    const ListingForm form = formOn(site, call.form);
    auto make = [&](std::shared_ptr<FolderReads> reads) {
      return runPage(call.request, listingServer(site, folders, std::move(reads)),
                     [&site](List& list) { applySettings(*site.settings, list); },
                     site.settings->maxPageBytes, form);
    };
    MadePage made = makeKeptPage(call.key.empty() ? nullptr : pages_.get(), call.key,
                                 site.identity, site.settings->listing.bolTimeScript, make,
                                 unchangedCheck(site, call));
    answer.status = made.kept ? made.kept->status() : made.run.status;
    answer.run = std::move(made.run);
    answer.kept = std::move(made.kept);
  } catch (...) {
    return failedAnswer(std::current_exception());
  }
  return answer;
}

ListingAnswer ListingService::answer(const ListingSite& site, const ListingCall& call) const
    noexcept {
  try {
    if (KeptPagePtr page = find(site, call)) {
      ListingAnswer answer;
      answer.status = page->status();
      answer.kept = std::move(page);
      return answer;
    }
  } catch (...) {
    return failedAnswer(std::current_exception());
  }
  return make(site, call);
}

const std::shared_ptr<FolderCache>& ListingService::foldersFor(const ListingCall& call) const {
  static const std::shared_ptr<FolderCache> none;
  return call.form.json ? none : folders_;
}

// Two pointers, so that the check is held in the std::function itself and costs a kept page
// no allocation; no count of a shared pointer is touched, which every loop would contend for.
PageCache::FoldersCheck ListingService::unchangedCheck(const ListingSite& site,
                                                       const ListingCall& call) const {
  return [rule = &site.rule, folders = foldersFor(call).get()](const FolderReads& reads) {
    return PosixFileSystem::unchanged(*rule, folders, reads);
  };
}

}  // namespace quorvel
