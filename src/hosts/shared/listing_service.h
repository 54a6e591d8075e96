#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <optional>
#include <string_view>
#include <vector>

#include "hosts/cache/folder_cache.h"
#include "hosts/cache/page_cache.h"
#include "hosts/coding/content_coding.h"
#include "hosts/posix/posix_file_system.h"
#include "hosts/posix/reachability.h"
#include "hosts/script/settings.h"
#include "hosts/shared/basic_host.h"
#include "hosts/shared/page_run.h"
#include "hosts/shared/virtual_paths.h"

namespace quorvel {

// What a host lists from: the settings resolved, the rule over its mounts, how virtual paths
// map, and the page's own folder.
struct ListingSite {
  const Settings* settings;
  // What kept pages were made under: an object that a change of settings replaces; null for
  // settings that never change.
  std::shared_ptr<const void> identity;
  Reachability rule;
  VirtualPathMapper mapper;
  std::string pageFolder;
  SpareThreads* spare = nullptr;  // lends threads to folders read without the cache
};

// The host objects of a listing over the site: folders reached by its rule, kept by `folders`
// when given, each noted in `reads` when given.
std::shared_ptr<BasicServer> listingServer(const ListingSite& site,
                                           std::shared_ptr<KeptFolders> folders = nullptr,
                                           std::shared_ptr<FolderReads> reads = nullptr);

// What of a request's headers decides how its listing goes out; absent headers as nullopt.
struct Negotiation {
  std::optional<std::string> acceptEncoding;
  std::optional<std::string> ifNoneMatch;
};

// One request for the listing, in its form, with the key of its page when it may be kept.
struct ListingCall {
  std::shared_ptr<BasicRequest> request;
  ListingForm form;
  std::string key;  // empty: not kept
  Negotiation negotiation;
};

// A header that says how this answer represents the listing (its tag, coding, caching), its
// name in lower case.
struct RepresentationHeader {
  std::string_view name;
  std::string value;

  bool operator==(const RepresentationHeader&) const = default;
};

// The listing as a host answers it: a page made or kept, or the failure that ended it. A
// listing of a folder (status 200, not broken off) goes out in the coding the client weighs
// highest, with its strong entity tag, unless the page has a time report, whose bytes differ
// every time; one whose tag the client holds is answered 304 (notModified) without bytes.
struct ListingAnswer {
  int status = 200;
  PageRun run;       // the page made (in its coding), its pieces moved out when it was kept
  KeptPagePtr kept;  // the page as the page cache keeps it
  std::exception_ptr failure;  // what ended it outside the page: status says how to answer
  Coding coding = Coding::identity;
  std::string entityTag;  // empty: none
  bool varies = false;    // the coding was chosen by Accept-Encoding: a listing of a folder
  bool notModified = false;
  std::uint32_t maxAge = 0;  // of a listing of a folder; 0: revalidated each time

  // The page's bytes in order, from whichever holds them; none for notModified.
  std::vector<std::string_view> pieces() const;
  std::size_t size() const;
  // ETag, Vary, Content-Encoding and Cache-Control (for a max-age), as far as they apply.
  std::vector<RepresentationHeader> headers() const;
};

// The status that a failure outside the page answers: 503 when the process is out of
// descriptors, which passes, else 500.
int failureStatus(const std::exception_ptr& failure);

// What a failure says, for the host's own log; one of no standard type says nothing.
std::string failureText(const std::exception_ptr& failure);

// What a long-lived process keeps between listings, and how a listing is found or made with
// it. The page is kept, and so found again, only with the folder cache. The JSON listing
// neither: it shows subfolder times, which the folder cache does not keep fresh, and is asked
// for far less often than the page. Safe from any thread.
class ListingService {
 public:
  // Either may be null: every folder read afresh, or every page made afresh.
  ListingService(std::shared_ptr<FolderCache> folders, std::shared_ptr<PageCache> pages);

  // keyPrefix: what else the page depends on, as where the host's mounts lie.
  ListingCall call(std::shared_ptr<BasicRequest> request, ListingForm form,
                   Negotiation negotiation = {}, std::string_view keyPrefix = {}) const;

  // The page kept for the call, while every folder it showed is as it was; else null.
  KeptPagePtr find(const ListingSite& site, const ListingCall& call) const;

  // The kept page as the call's answer: in its coding, or 304.
  ListingAnswer answerKept(const ListingSite& site, KeptPagePtr page,
                           const ListingCall& call) const;

  // Makes the listing, and keeps the page when a later call may be answered with it.
  ListingAnswer make(const ListingSite& site, const ListingCall& call) const noexcept;

  // The kept page when one holds, else one made.
  ListingAnswer answer(const ListingSite& site, const ListingCall& call) const noexcept;

 private:
  const std::shared_ptr<FolderCache>& foldersFor(const ListingCall& call) const;
  PageCache::FoldersCheck unchangedCheck(const ListingSite& site, const ListingCall& call) const;

  std::shared_ptr<FolderCache> folders_;
  std::shared_ptr<PageCache> pages_;
};

}  // namespace quorvel
