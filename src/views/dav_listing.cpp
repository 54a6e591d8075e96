// The listing as WebDAV sees it: the properties of a folder and of its entries, made from the
// listing model as every other form is, so that a mounted folder shows what the page shows.
#include "views/dav_listing.h"

#include <array>

#include "component/list.h"
#include "component/listing.h"
#include "core/escaping.h"
#include "core/validators.h"
#include "views/utc_time.h"

namespace quorvel {

namespace {

constexpr std::string_view kDav = "DAV:";

// The live properties, in the order they are written: a resource has the ones whose value it
// knows.
enum class Live { resourcetype, displayname, creationdate, getlastmodified, getcontentlength,
                  getcontenttype, getetag };
constexpr std::array<std::string_view, 7> kLiveNames = {
    "resourcetype",     "displayname",    "creationdate", "getlastmodified",
    "getcontentlength", "getcontenttype", "getetag"};

std::optional<Live> liveProperty(const DavProperty& property) {
  if (property.space != kDav) return std::nullopt;
  for (std::size_t i = 0; i < kLiveNames.size(); ++i) {
    if (kLiveNames[i] == property.name) return static_cast<Live>(i);
  }
  return std::nullopt;
}

bool has(const DavResource& resource, Live property) {
  switch (property) {
    case Live::resourcetype:
    case Live::displayname: return true;
    case Live::creationdate: return resource.created && rfc3339Writable(*resource.created);
    case Live::getlastmodified: return resource.modified.has_value();
    case Live::getcontentlength:
    case Live::getetag: return !resource.folder && resource.size && resource.modified;
    case Live::getcontenttype: return !resource.folder;
  }
  return false;
}

void appendValue(std::string& out, const DavResource& resource, Live property) {
  switch (property) {
    case Live::resourcetype:
      if (resource.folder) out += "<D:collection/>";
      return;
    case Live::displayname: return appendXmlText(out, resource.name);
    case Live::creationdate: out += *rfc3339(resource.created); return;
    case Live::getlastmodified: out += httpDateText(*resource.modified); return;
    case Live::getcontentlength: out += std::to_string(*resource.size); return;
    case Live::getcontenttype: return appendXmlText(out, resource.contentType);
    case Live::getetag:
      return appendXmlText(out, fileEntityTag(*resource.modified, *resource.size));
  }
}

void appendLive(std::string& out, const DavResource& resource, Live property, bool withValue) {
  const std::string_view name = kLiveNames[static_cast<std::size_t>(property)];
  out += "<D:";
  out += name;
  if (!withValue) {
    out += "/>";
    return;
  }
  out += '>';
  appendValue(out, resource, property);
  out += "</D:";
  out += name;
  out += '>';
}

// A property that is not DAV's carries its own namespace; one of none, an empty default.
void appendForeign(std::string& out, const DavProperty& property) {
  if (property.space.empty()) {
    out += "<" + property.name + " xmlns=\"\"/>";
    return;
  }
  out += "<X:" + property.name + " xmlns:X=\"";
  appendXmlText(out, property.space);
  out += "\"/>";
}

void appendPropstat(std::string& out, std::string_view props, std::string_view status) {
  out += "<D:propstat><D:prop>";
  out += props;
  out += "</D:prop><D:status>HTTP/1.1 ";
  out += status;
  out += "</D:status></D:propstat>";
}

}  // namespace

bool asksCreationDate(const DavQuery& query) {
  if (query.ask != DavQuery::Ask::named) return true;
  for (const DavProperty& property : query.named) {
    if (liveProperty(property) == Live::creationdate) return true;
  }
  return false;
}

void appendDavResponse(std::string& out, const DavQuery& query, const DavResource& resource) {
  std::string found, missing;
  if (query.ask == DavQuery::Ask::named) {
    for (const DavProperty& property : query.named) {
      const std::optional<Live> live = liveProperty(property);
      if (live && has(resource, *live)) {
        appendLive(found, resource, *live, true);
      } else if (live) {
        appendLive(missing, resource, *live, false);
      } else {
        appendForeign(missing, property);
      }
    }
  } else {
    const bool withValues = query.ask == DavQuery::Ask::allprop;
    for (std::size_t i = 0; i < kLiveNames.size(); ++i) {
      const auto live = static_cast<Live>(i);
      if (has(resource, live)) appendLive(found, resource, live, withValues);
    }
  }
  out += "<D:response><D:href>";
  appendXmlText(out, resource.href);
  out += "</D:href>";
  if (!found.empty()) appendPropstat(out, found, "200 OK");
  if (!missing.empty()) appendPropstat(out, missing, "404 Not Found");
  out += "</D:response>\r\n";
}

namespace {

void writeResponses(const Listing& listing, const ListingModel& model, const DavQuery& query,
                    const ContentTypeOf& typeOf) {
  Response& response = listing.response();
  response.setStatus(207);
  response.Write(kDavMultistatusBegin);
  std::string out;
  // The responses go out one at a time; the response gathers them into its pieces.
  auto write = [&](const DavResource& resource) {
    out.clear();
    appendDavResponse(out, query, resource);
    response.Write(out);
  };
  const Folder& folder = *model.listed.folder;
  const bool asksCreated = asksCreationDate(query);
  auto created = [&](std::string_view entry) {
    return asksCreated ? folder.creationTime(entry) : std::nullopt;
  };
  // The listed folder's name is the last of its address, the root's the starting directory's.
  const std::string& start = listing.settings.strStartDir;
  const std::string_view name = model.pathSegments.size() > 1
                                    ? std::string_view(model.pathSegments.back())
                                    : std::string_view(start).substr(start.rfind('/') + 1);
  // Only the folder asked for names its time: a subfolder's, as its parent's snapshot holds
  // it, may be older than its entries. The time each was made changes only with its parent.
  write({.href = listing.fileLink(""), .name = name, .folder = true,
         .modified = folder.self().dateLastModified, .created = created("")});
  if (query.depthOne) {
    for (const FolderEntry* subfolder : model.shown.subfolders) {
      write({.href = listing.fileLink(subfolder->name) + "/", .name = subfolder->name,
             .folder = true, .created = created(subfolder->name)});
    }
    for (const FileEntry* file : model.shown.files) {
      write({.href = listing.fileLink(file->name), .name = file->name,
             .modified = file->dateLastModified, .created = created(file->name),
             .size = file->size, .contentType = typeOf(file->name)});
    }
  }
  response.Write(kDavMultistatusEnd);
}

void setRefusalStatus(Response& response, Refusal refusal) {
  if (refusal != Refusal::pageEnded) response.setStatus(refusalText(refusal).status);
}

}  // namespace

void writeDavListing(List& list, const DavQuery& query, const ContentTypeOf& typeOf) {
  Listing& listing = list.listing();
  if (const Refusal refusal = listing.takeRequest(); refusal != Refusal::none) {
    return setRefusalStatus(listing.response(), refusal);
  }
  const ListingModel model = listing.model();
  if (!model.listed.folder) return setRefusalStatus(listing.response(), model.listed.refusal);
  writeResponses(listing, model, query, typeOf);
}

}  // namespace quorvel
