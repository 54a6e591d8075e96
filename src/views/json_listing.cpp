// The JSON listing, for scripts: the listed folder's subfolders, then its files, one object a
// line, with the fields and values that nginx's JSON autoindex gives where they mean the same.
// What it lists, in what order, where each entry links and what it refuses are the page's
// own stages, so that the two cannot tell different stories.
#include "views/json_listing.h"

#include <cstdint>
#include <optional>

#include "component/list.h"
#include "component/listing.h"
#include "core/escaping.h"
#include "views/utc_time.h"

namespace quorvel {
namespace {

void appendField(std::string& out, std::string_view name, std::string_view text) {
  out += ", \"";
  out += name;
  out += "\":";
  appendJsonString(out, text);
}

// One entry's object; the size is a file's only.
std::string entryObject(std::string_view name, std::string_view type,
                        std::optional<std::int64_t> modified, std::optional<std::uint64_t> size,
                        std::string_view href) {
  std::string out = "{ \"name\":";
  appendJsonString(out, name);
  appendField(out, "type", type);
  if (const auto mtime = rfc3339(modified)) appendField(out, "mtime", *mtime);
  if (size) out += ", \"size\":" + std::to_string(*size);
  appendField(out, "href", href);
  out += " }";
  return out;
}

}  // namespace

std::string jsonError(int status, std::string_view message) {
  std::string out = "{ \"error\":";
  appendJsonString(out, message);
  out += ", \"status\":" + std::to_string(status) + " }\r\n";
  return out;
}

namespace {

void writeEntries(const Listing& listing, const ListingModel& model,
                  const std::string& folderLinkEnd) {
  Response& response = listing.response();
  const std::string& scriptFileName = listing.request().strScriptFileName;
  std::string separator = "\r\n";
  response.Write("[");
  for (const FolderEntry* subfolder : model.shown.subfolders) {
    const std::string href =
        scriptFileName + listing.childFolderQuery(subfolder->name) + folderLinkEnd;
    response.Write(separator + entryObject(subfolder->name, "directory",
                                           subfolder->dateLastModified, std::nullopt, href));
    separator = ",\r\n";
  }
  for (const FileEntry* file : model.shown.files) {
    response.Write(separator + entryObject(file->name, "file", file->dateLastModified,
                                           file->size, listing.fileLink(file->name)));
    separator = ",\r\n";
  }
  response.Write("\r\n]\r\n");
}

void writeRefusal(Response& response, Refusal refusal) {
  if (refusal == Refusal::pageEnded) return;
  const RefusalText shown = refusalText(refusal);
  response.setStatus(shown.status);
  response.Write(jsonError(shown.status, shown.message));
}

}  // namespace

void writeJsonListing(List& list, const std::string& folderLinkEnd) {
  Listing& listing = list.listing();
  if (const Refusal refusal = listing.takeRequest(Listing::Root::slashToo); refusal != Refusal::none) {
    return writeRefusal(listing.response(), refusal);
  }
  const ListingModel model = listing.model();
  if (!model.listed.folder) return writeRefusal(listing.response(), model.listed.refusal);
  writeEntries(listing, model, folderLinkEnd);
}

}  // namespace quorvel
