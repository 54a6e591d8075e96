#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

class List;

// A property by its expanded name: the namespace ("DAV:"), then the local name.
struct DavProperty {
  std::string space;
  std::string name;
  bool operator==(const DavProperty&) const = default;
};

// What a PROPFIND asks for: every live property, their names alone, or the named ones; of the
// resource alone (depth 0) or of a folder and its entries (depth 1).
struct DavQuery {
  enum class Ask { allprop, propname, named };
  Ask ask = Ask::allprop;
  std::vector<DavProperty> named{};
  bool depthOne = false;
};

// A file's content type by its name; the host's own table, as its file answers use.
using ContentTypeOf = std::function<std::string(std::string_view name)>;

// What one resource of a multistatus shows: a folder has no size, type or tag.
struct DavResource {
  std::string href{};  // percent-encoded, as the listing links it
  std::string_view name{};
  bool folder = false;
  std::optional<std::int64_t> modified{};
  std::optional<std::int64_t> created{};  // where the disk recorded it
  std::optional<std::uint64_t> size{};
  std::string contentType{};
};

// The multistatus document around the responses that appendDavResponse writes.
inline constexpr std::string_view kDavMultistatusBegin =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<D:multistatus xmlns:D=\"DAV:\">\r\n";
inline constexpr std::string_view kDavMultistatusEnd = "</D:multistatus>\r\n";

// Whether the query asks for the time a resource was made: only then is the disk asked.
bool asksCreationDate(const DavQuery& query);

// One resource's <D:response>: the properties the query asks for that it has, then, named
// ones that it lacks, as not found.
void appendDavResponse(std::string& out, const DavQuery& query, const DavResource& resource);

// The listed folder as a WebDAV multistatus (UTF-8, status 207): the folder itself, then for
// depth 1 its subfolders and files in the page's order, shown and linked as the page shows
// and links them. What the page refuses is the refusal's status with no body.
void writeDavListing(List& list, const DavQuery& query, const ContentTypeOf& typeOf);

}  // namespace quorvel
