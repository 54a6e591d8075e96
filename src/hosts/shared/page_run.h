#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "component/list.h"
#include "hosts/shared/basic_host.h"
#include "views/dav_listing.h"
#include "views/details_view.h"

namespace quorvel {

// The error's own text may name physical paths, so a listing that broke off only says so: the
// page as a paragraph of its own, the JSON listing as its error.
inline constexpr std::string_view kNotCompleted = "The listing could not be completed.";
inline const std::string kPageErrorNotice =
    "<p class=\"error\">" + std::string(kNotCompleted) + "</p>\r\n";

// What one page request produced, ready for any transport.
// How large a page may grow unless the host is told otherwise: 100,000 entries fit.
inline constexpr std::size_t kDefaultMostPageBytes = 64 << 20;

struct PageRun {
  // 500 when a quorvel::Error ended the page; 503 when it was FileSystemExhausted; else the
  // listing's own (200, or a refusal's of the JSON listing).
  int status = 200;
  bool failed = false;  // an error ended it: errorDetail says which
  // The page as ISO-8859-1 bytes, in the pieces it was written in (about 64 KiB each, none
  // empty), so that a host can send and free them one by one.
  std::vector<std::string> pieces;
  std::string errorDetail;  // what ended the page, for the host's own error log only

  std::string text() const { return joined(pieces); }
};

// The request object of a page: its raw query string decoded, SCRIPT_NAME as given.
std::shared_ptr<BasicRequest> makePageRequest(std::string_view rawQuery, std::string scriptName);

// What a page reads of its request: these query values and server variables, nothing else.
// The details view reads kDetailsQueryNames besides, and the host the format.
inline constexpr std::string_view kPageQueryNames[] = {"f", "l", "id", "tt", "tvm"};
inline constexpr std::string_view kPageServerVariables[] = {"SCRIPT_NAME"};

// The request's values that a page or its details view reads, and the format, each told
// apart from an absent one: two requests with the same key get the same page from the same
// settings and folders. The key begins with prefix, what else the page depends on.
std::string pageKey(const BasicRequest& request, std::string_view prefix = {});

// Appends the value with its length (absent: "-"), so that no two lists of values make the
// same key.
void appendKeyValue(std::string& key, const std::optional<std::string>& value);

// The listing's forms: the page in ISO-8859-1, the listed folder's entries as JSON in UTF-8,
// whose folders link to their own JSON listings by the page's link followed by folderLinkEnd,
// or, with dav, its WebDAV multistatus in UTF-8, its files' types named by contentType; or,
// with details, the details view in UTF-8, with the folder download at archivePath when it
// is offered and the README as readme gives it.
struct ListingForm {
  bool json = false;
  std::string folderLinkEnd{};
  std::optional<DavQuery> dav{};
  ContentTypeOf contentType{};
  bool details = false;
  std::string archivePath{};
  std::shared_ptr<const ReadmeSource> readme{};

  bool utf8() const { return json || dav || details; }
};

// The query value that asks the page's address for the details view: format=details.
inline constexpr std::string_view kFormatParameter = "format";
inline constexpr std::string_view kDetailsFormat = "details";
bool asksForDetails(const BasicRequest& request);

// The Content-Type of the form's answer.
std::string_view listingContentType(const ListingForm& form);

// Creates a List on these host objects, lets configure assign its settings, and calls
// Initialize (writeJsonListing for the JSON form, whose failure is a JSON error object alone;
// writeDavListing for WebDAV, whose failure is the status alone; writeDetailsView for the
// details view). A quorvel::Error keeps the
// page written so far and adds a short notice that shows no physical path; the error's own
// text goes to errorDetail. A page that grows past
// mostBytes, written or encoded, is the notice alone, so that it holds no more memory than
// the bound. Each piece is encoded as soon as the page is complete and its UTF-8 text freed at
// once, so the page is held about once, never twice.
PageRun runPage(std::shared_ptr<BasicRequest> request, std::shared_ptr<BasicServer> server,
                const std::function<void(List&)>& configure,
                std::size_t mostBytes = kDefaultMostPageBytes, const ListingForm& form = {});

}  // namespace quorvel
