#include "hosts/shared/listing_service.h"

#include <utility>

#include "core/errors.h"
#include "hosts/coding/entity_tags.h"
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
  if (notModified) return {};
  if (kept) return kept->form(coding)->pieces;
  return {run.pieces.begin(), run.pieces.end()};
}

std::size_t ListingAnswer::size() const {
  if (notModified) return 0;
  return kept ? kept->form(coding)->size : totalSize(run.pieces);
}

std::vector<RepresentationHeader> ListingAnswer::headers() const {
  std::vector<RepresentationHeader> headers;
  if (!entityTag.empty()) headers.push_back({"etag", entityTag});
  if (varies) headers.push_back({"vary", "accept-encoding"});
  if (coding != Coding::identity && !notModified) {
    headers.push_back({"content-encoding", std::string(codingName(coding))});
  }
  if (maxAge > 0) headers.push_back({"cache-control", "max-age=" + std::to_string(maxAge)});
  return headers;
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

bool clientHolds(const ListingCall& call, std::string_view tag) {
  const std::optional<std::string>& held = call.negotiation.ifNoneMatch;
  return held && tagListMatches(*held, tag, Comparison::weak);
}

// A page made afresh: tagged from its bytes unless it has a time report, then compressed
// unless the client holds it already.
void represent(ListingAnswer& answer, const ListingCall& call, const Settings& settings) {
  PageRun& run = answer.run;
  if (run.failed) return;
  const std::vector<std::string_view> original(run.pieces.begin(), run.pieces.end());
  // A folder's WebDAV properties are tagged by their bytes and sent as they are; their host
  // weighs the tag the client holds by their method's rules.
  if (run.status == 207) {
    answer.entityTag = entityTag(contentDigest(original), Coding::identity);
    return;
  }
  if (run.status != 200) return;
  answer.coding = chooseCoding(call.negotiation.acceptEncoding);
  answer.varies = true;
  answer.maxAge = settings.pageMaxAge;
  const bool timeReport = settings.listing.bolTimeScript;
  if (!timeReport) answer.entityTag = entityTag(contentDigest(original), answer.coding);
  if (!answer.entityTag.empty() && clientHolds(call, answer.entityTag)) {
    answer.notModified = true;
    run.pieces = {};
  } else if (answer.coding != Coding::identity) {
    run.pieces = encoded(original, answer.coding);
  }
}

}  // namespace

ListingService::ListingService(std::shared_ptr<FolderCache> folders,
                               std::shared_ptr<PageCache> pages)
    : folders_(std::move(folders)), pages_(folders_ ? std::move(pages) : nullptr) {}

ListingCall ListingService::call(std::shared_ptr<BasicRequest> request, ListingForm form,
                                 Negotiation negotiation, std::string_view keyPrefix) const {
  const bool keepable = pages_ && !form.json;
  std::string key = keepable ? pageKey(*request, keyPrefix) : std::string();
  return {std::move(request), std::move(form), std::move(key), std::move(negotiation)};
}

ListingAnswer ListingService::answerKept(const ListingSite& site, KeptPagePtr page,
                                         const ListingCall& call) const {
  ListingAnswer answer;
  answer.status = page->status();
  answer.kept = std::move(page);
  // A folder's WebDAV properties (207) are kept as they are, with the tag of their bytes.
  if (answer.status == 207) answer.entityTag = answer.kept->form(Coding::identity)->entityTag;
  if (answer.status != 200) return answer;
  answer.coding = chooseCoding(call.negotiation.acceptEncoding);
  if (!answer.kept->form(answer.coding)) answer.coding = Coding::identity;
  answer.varies = true;
  answer.maxAge = site.settings->pageMaxAge;
  answer.entityTag = answer.kept->form(answer.coding)->entityTag;
  answer.notModified = clientHolds(call, answer.entityTag);
  return answer;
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
    if (made.kept) return answerKept(site, std::move(made.kept), call);
    answer.status = made.run.status;
    answer.run = std::move(made.run);
    represent(answer, call, *site.settings);
  } catch (...) {
    return failedAnswer(std::current_exception());
  }
  return answer;
}

ListingAnswer ListingService::answer(const ListingSite& site, const ListingCall& call) const
    noexcept {
  try {
    if (KeptPagePtr page = find(site, call)) return answerKept(site, std::move(page), call);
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
