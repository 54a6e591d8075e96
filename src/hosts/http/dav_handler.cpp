#include "hosts/http/dav_handler.h"

#include <optional>
#include <string>
#include <variant>

#include "core/escaping.h"
#include "core/text.h"
#include "hosts/http/dav_body.h"
#include "hosts/http/file_handlers.h"
#include "hosts/http/responses.h"
#include "hosts/posix/posix_calls.h"
#include "hosts/shared/page_run.h"

namespace quorvel {

namespace {

constexpr std::string_view kXmlType = "application/xml; charset=utf-8";

// RFC 4918, section 9.1: a depth of infinity is refused with this precondition.
constexpr std::string_view kFiniteDepthOnly =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
    "<D:error xmlns:D=\"DAV:\"><D:propfind-finite-depth/></D:error>\r\n";

// The Depth of a PROPFIND: 0 or 1, nullopt for infinity (which no header means too); 400 for
// anything else.
std::variant<std::optional<bool>, int> depthOf(const h2o_req_t* req) {
  const std::optional<std::string> depth = requestHeader(req, "depth", HeaderLines::all);
  if (!depth) return std::optional<bool>();
  const std::string_view text = trimmedBlanks(*depth);
  if (text == "0") return std::optional<bool>(false);
  if (text == "1") return std::optional<bool>(true);
  if (lowerAscii(text) == "infinity") return std::optional<bool>();
  return 400;
}

// What a kept multistatus depends on beside the page's own request: the query.
std::string queryKey(const DavQuery& query) {
  std::string key = "dav:";
  key += query.depthOne ? '1' : '0';
  key += static_cast<char>('a' + static_cast<int>(query.ask));
  for (const DavProperty& property : query.named) {
    appendKeyValue(key, property.space);
    appendKeyValue(key, property.name);
  }
  return key + ':';
}

void sendXml(h2o_req_t* req, int status, std::string text) {
  std::vector<std::string> pieces;
  pieces.push_back(std::move(text));
  sendPieces(req, status, kXmlType, std::move(pieces));
}

}  // namespace

void DavHandler::answer(h2o_req_t* req, RoutedRequest& request) {
  if (view(req->input.method) == "OPTIONS") return options(req, request);
  propfind(req, request);
}

// Only the listed tree speaks WebDAV; elsewhere (the site, the listing's own addresses) OPTIONS
// names the plain methods.
void DavHandler::options(h2o_req_t* req, const RoutedRequest& request) const {
  if (listedFolderOf(shared_.site.settings.listing.strStartDir, request.names)) {
    addHeader(req, "dav", "1");
    addHeader(req, "ms-author-via", "DAV");
    addHeader(req, "allow", kDavMethods);
  } else {
    addHeader(req, "allow", kPlainMethods);
  }
  sendPieces(req, 200, "text/plain; charset=utf-8", {});
}

void DavHandler::propfind(h2o_req_t* req, const RoutedRequest& request) {
  const auto depth = depthOf(req);
  if (const int* refused = std::get_if<int>(&depth)) return sendStatus(req, *refused);
  const std::optional<bool> depthOne = std::get<std::optional<bool>>(depth);
  if (!depthOne) return sendXml(req, 403, std::string(kFiniteDepthOnly));
  auto parsed = parsePropfind(std::string_view(req->entity.base ? req->entity.base : "",
                                               req->entity.base ? req->entity.len : 0));
  if (const int* refused = std::get_if<int>(&parsed)) return sendStatus(req, *refused);
  DavQuery query = std::move(std::get<DavQuery>(parsed));
  query.depthOne = *depthOne;

  // A name that ends in "/" is a folder's, as for GET; any other is first a file's, by the
  // rule GET sends it by.
  const ListingSite& listing = shared_.listing;
  if (!request.names.empty() && !request.target.path.ends_with('/')) {
    const std::string address = shared_.site.address(request.path);
    Result<ServableFile> file = listing.rule.servableFile(listing.mapper.map(address, "/"));
    if (file) {
      std::string out(kDavMultistatusBegin);
      appendDavResponse(out, query,
                        {.href = encodeUrlPath(address), .name = request.names.back(),
                         .modified = file->status.st_mtime,
                         .created = asksCreationDate(query)
                                        ? birthTime(listing.rule.calls(), file->descriptor.get())
                                        : std::nullopt,
                         .size = static_cast<std::uint64_t>(file->status.st_size),
                         .contentType = std::string(types_.typeOf(file->realPath))});
      out += kDavMultistatusEnd;
      return sendXml(req, 207, std::move(out));
    }
  }
  const std::optional<std::string> folder =
      listedFolderOf(shared_.site.settings.listing.strStartDir, request.names);
  if (!folder) return sendStatus(req, 404);
  std::shared_ptr<BasicRequest> page =
      makePageRequest("f=" + urlEncode(*folder), shared_.site.address(kPagePath));
  const MimeTypes& types = types_;
  ListingForm form{.dav = std::move(query),
                   .contentType = [&types](std::string_view name) {
                     return std::string(types.typeOf(name));
                   }};
  const std::string key = queryKey(*form.dav);
  folders_.answerCall(req, shared_.listings.call(std::move(page), std::move(form), {}, key));
}

}  // namespace quorvel
