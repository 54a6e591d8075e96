// The details view: the listed folder as a table people read, sort and filter, over the same
// model as the tree page. What it shows and where each entry links are the listing's; this
// file only arranges and writes them.
#include "views/details_view.h"

#include <cstdint>
#include <vector>

#include "component/list.h"
#include "component/listing.h"
#include "core/escaping.h"
#include "core/text.h"
#include "paths/size_text.h"
#include "views/details_arrangement.h"
#include "views/details_assets.h"
#include "views/utc_time.h"

namespace quorvel {
namespace {

constexpr std::string_view kFormatQuery = "&format=details";

// Rows go in groups, each a <tbody> that the browser lays out only once it nears the view:
// fewer such boxes than rows is what lets a page of many thousands reach load early.
constexpr std::size_t kRowsPerGroup = 25;

// Names as markup: what is not valid UTF-8 shows as U+FFFD in this UTF-8 page.
std::string shown(std::string_view text) { return escapeMarkup(withValidUtf8(text)); }

std::string plural(std::size_t count, std::string_view one, std::string_view many) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

// Everything the writing steps share.
struct DetailsPage {
  Listing& listing;
  const ListingModel& model;
  const DetailsOptions& options;
  Arrangement arrangement;

  Response& out() const { return listing.response(); }
  const ListingRequest& request() const { return listing.request(); }

  // The details view of the folder f names, in the order on view unless another is given.
  std::string address(std::string_view f, const std::string& order) const {
    return request().strScriptFileName + "?f=" + listing.server().URLEncode(f) +
           std::string(kFormatQuery) + order;
  }
  std::string currentOrder() const { return orderQuery(arrangement.key, arrangement.descending); }

  // f of the folder `levels` names up from the listed one (0: itself).
  std::string ancestor(std::size_t levels) const {
    std::string f;
    for (std::size_t k = 1; k + levels < model.pathSegments.size(); ++k) {
      f += "/" + model.pathSegments[k];
    }
    return f;
  }
  std::string rootTitle() const {
    return listing.settings.strPageTitle.empty() ? "/" : listing.settings.strPageTitle;
  }
  std::string folderName() const {
    return model.pathSegments.size() > 1 ? model.pathSegments.back() : rootTitle();
  }
};

void writeHead(Response& out, const std::string& title) {
  out.Write("<!DOCTYPE html>\r\n<html lang=\"en\">\r\n<head>\r\n<meta charset=\"utf-8\">\r\n"
            "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\r\n<title>" +
            title + "</title>\r\n<style>\r\n");
  out.Write(kDetailsStyle);
  out.Write("</style>\r\n</head>\r\n<body>\r\n");
}

void writeEnd(Response& out) {
  out.Write("<script>\r\n");
  out.Write(kDetailsScript);
  out.Write("</script>\r\n</body>\r\n</html>\r\n");
}

// "2004 — docs — Quorvel": the folder first, as the frameset's title names it.
std::string pageTitle(const DetailsPage& page) {
  std::string title;
  const std::vector<std::string>& names = page.model.pathSegments;
  for (std::size_t k = names.size(); k > 1; --k) title += shown(names[k - 1]) + " \u2014 ";
  return title + shown(page.rootTitle());
}

void writeBreadcrumbs(const DetailsPage& page) {
  const std::size_t depth = page.model.pathSegments.size() > 1 ? page.model.pathSegments.size() - 1 : 0;
  std::string html = "<nav class=\"crumbs\" aria-label=\"Folders above\"><ol>";
  for (std::size_t level = depth; level > 0; --level) {
    const std::string name = level == depth ? page.rootTitle()
                                            : page.model.pathSegments[depth - level];
    html += "<li><a href=\"" + escapeMarkup(page.address(page.ancestor(level), page.currentOrder())) +
            "\">" + shown(name) + "</a></li>";
  }
  html += "<li aria-current=\"page\">" + shown(page.folderName()) + "</li></ol></nav>\r\n";
  page.out().Write(html + "<h1>" + shown(page.folderName()) + "</h1>\r\n");
}

std::string hiddenInput(std::string_view name, std::string_view value) {
  return "<input type=\"hidden\" name=\"" + std::string(name) + "\" value=\"" + shown(value) +
         "\">";
}

// The link up, the download and the filter: a form that works without script, which the
// script makes filter as one types.
void writeTools(const DetailsPage& page) {
  std::string html = "<div class=\"tools\">";
  if (page.model.pathSegments.size() > 1) {
    html += "<a id=\"up\" rel=\"up\" href=\"" +
            escapeMarkup(page.address(page.ancestor(1), page.currentOrder())) +
            "\">Parent folder</a>";
  }
  if (!page.options.archivePath.empty()) {
    html += "<a class=\"download\" href=\"" +
            escapeMarkup(page.options.archivePath + "?f=" +
                         page.listing.server().URLEncode(page.ancestor(0)) + "&format=zip") +
            "\" download>Download folder</a>";
  }
  html += "<form role=\"search\" method=\"get\" action=\"" +
          escapeMarkup(page.request().strScriptFileName) + "\">" +
          hiddenInput("f", page.ancestor(0)) + hiddenInput("format", "details");
  if (!page.currentOrder().empty()) {
    html += hiddenInput("sort", sortKeyName(page.arrangement.key)) +
            hiddenInput("order", page.arrangement.descending ? "desc" : "asc");
  }
  html += "<label for=\"filter\">Filter</label><input id=\"filter\" type=\"search\" name=\"q\" "
          "value=\"" + shown(page.arrangement.filter) +
          "\" autocomplete=\"off\" aria-keyshortcuts=\"/\"><button type=\"submit\">Filter</button>"
          "</form></div>\r\n";
  page.out().Write(html);
}

// A column's heading links to the other order of its column when it is the one on view, else
// to its first order; the filter stays.
std::string columnHeading(const DetailsPage& page, SortKey key, std::string_view className,
                          std::string_view label) {
  const bool current = page.arrangement.key == key;
  const bool descending = current && !page.arrangement.descending;
  std::string link = page.address(page.ancestor(0), "&sort=" + std::string(sortKeyName(key)) +
                                                        "&order=" + (descending ? "desc" : "asc"));
  if (!page.arrangement.filter.empty()) {
    link += "&q=" + page.listing.server().URLEncode(page.arrangement.filter);
  }
  std::string html = "<th scope=\"col\" class=\"" + std::string(className) + "\"";
  if (current) {
    html += page.arrangement.descending ? " aria-sort=\"descending\"" : " aria-sort=\"ascending\"";
  }
  return html + "><a href=\"" + escapeMarkup(link) + "\">" + std::string(label) + "</a></th>";
}

void writeTableHead(const DetailsPage& page) {
  page.out().Write("<table id=\"entries\">\r\n<thead><tr>" +
                   columnHeading(page, SortKey::name, "n", "Name") +
                   columnHeading(page, SortKey::size, "s", "Size") +
                   columnHeading(page, SortKey::time, "m", "Modified") +
                   columnHeading(page, SortKey::type, "t", "Type") + "</tr></thead>\r\n<tbody>\r\n");
}

// The time in UTC, exact in the markup, shown to the minute; the script shows it in the
// reader's own time. A cell's end tag is left out, as HTML allows: a row is lighter so.
void appendTime(std::string& row, std::optional<std::int64_t> modified) {
  row += "<td>";
  if (const auto time = rfc3339(modified)) {
    row += "<time datetime=\"" + *time + "\">" + time->substr(0, 10) + " " +
           time->substr(11, 5) + " UTC</time>";
  }
}

void appendName(std::string& row, const std::string& href, std::string_view target,
                std::string_view kind, std::string_view name) {
  row += "<tr class=\"";
  row += kind;
  row += "\"><td><a href=\"";
  appendMarkup(row, href);
  row += '"';
  if (!target.empty()) {
    row += " target=\"";
    appendMarkup(row, target);
    row += '"';
  }
  row += '>';
  row += shown(name);
  row += "</a>";
}

// Starts the next group where the last is full.
void appendGroupBreak(std::string& row, std::size_t written) {
  if (written > 0 && written % kRowsPerGroup == 0) row += "</tbody>\r\n<tbody>\r\n";
}

void writeRows(const DetailsPage& page, const std::vector<const FolderEntry*>& folders,
               const std::vector<const FileEntry*>& files) {
  std::string row;
  std::size_t written = 0;
  for (const FolderEntry* folder : folders) {
    row.clear();
    appendGroupBreak(row, written++);
    appendName(row, page.request().strScriptFileName + page.listing.childFolderQuery(folder->name) +
                        std::string(kFormatQuery) + page.currentOrder(),
               "", kFolderKind, folder->name);
    row += "<td>";
    appendTime(row, folder->dateLastModified);
    row += "<td>Folder</tr>\r\n";
    page.out().Write(row);
  }
  for (const FileEntry* file : files) {
    row.clear();
    appendGroupBreak(row, written++);
    appendName(row, page.listing.fileLink(file->name), page.listing.settings.strFileLinkTarget,
               fileKind(file->name), file->name);
    row += "<td";
    if (file->size) {
      row += " title=\"" + std::to_string(*file->size) + " bytes\">" + formatSize(file->size, '.');
    } else {
      row += ">";
    }
    appendTime(row, file->dateLastModified);
    row += "<td>" + shown(file->type) + "</tr>\r\n";
    page.out().Write(row);
  }
}

void writeSummary(const DetailsPage& page, const std::vector<const FolderEntry*>& folders,
                  const std::vector<const FileEntry*>& files) {
  std::uint64_t total = 0;
  for (const FileEntry* file : files) total += file->size.value_or(0);
  std::string text = plural(folders.size(), "folder", "folders") + ", " +
                     plural(files.size(), "file", "files") + ", " +
                     formatSize(total, '.') + " in files";
  if (!page.arrangement.filter.empty()) {
    text += ", the names holding \u201c" + shown(page.arrangement.filter) + "\u201d";
  }
  page.out().Write("</tbody>\r\n</table>\r\n<p class=\"summary\">" + text + "</p>\r\n");
}

// The folder's README among the files it shows, by the first of these names, letter case
// aside.
const FileEntry* findReadme(const std::vector<const FileEntry*>& files) {
  for (const std::string_view wanted : {"readme.md", "readme", "readme.txt"}) {
    for (const FileEntry* file : files) {
      if (lowerAscii(file->name) == wanted) return file;
    }
  }
  return nullptr;
}

void writeReadme(const DetailsPage& page) {
  const FileEntry* file = findReadme(page.model.shown.files);
  if (!file) return;
  std::optional<std::string> fragment;
  if (page.options.readme && file->size.value_or(0) <= kMostReadmeBytes) {
    fragment = page.options.readme->fragment(*file, page.listing.fileLink(""));
  }
  const std::string link = "<a href=\"" + escapeMarkup(page.listing.fileLink(file->name)) +
                           "\">" + shown(file->name) + "</a>";
  std::string html = "<section class=\"readme\" aria-labelledby=\"readme\">\r\n<h2 id=\"readme\">" +
                     link + "</h2>\r\n";
  html += fragment ? *fragment : "<p>Too large to show here: open " + link + ".</p>\r\n";
  page.out().Write(html + "</section>\r\n");
}

void writeRefusal(Listing& listing, Refusal refusal) {
  const RefusalText text = refusalText(refusal);
  Response& out = listing.response();
  out.setStatus(text.status);
  const std::string message = escapeMarkup(text.message);
  writeHead(out, message);
  out.Write("<h1 class=\"error\">" + escapeMarkup(text.title) + "</h1>\r\n<p>" + message +
            "</p>\r\n<p><a href=\"" +
            escapeMarkup(listing.request().strScriptFileName + "?f=" + std::string(kFormatQuery)) +
            "\">The top folder</a></p>\r\n");
  writeEnd(out);
}

Arrangement arrangementOf(const Listing& listing) {
  return readArrangement({.sort = listing.queryValue("sort"),
                          .order = listing.queryValue("order"),
                          .column = listing.queryValue("C"),
                          .columnOrder = listing.queryValue("O"),
                          .filter = listing.queryValue("q")});
}

}  // namespace

void writeDetailsView(List& list, const DetailsOptions& options) {
  Listing& listing = list.listing();
  if (const Refusal refusal = listing.takeRequest(); refusal != Refusal::none) {
    return writeRefusal(listing, refusal);
  }
  const ListingModel model = listing.model();
  if (!model.listed.folder) return writeRefusal(listing, model.listed.refusal);
  const DetailsPage page{listing, model, options, arrangementOf(listing)};
  const auto folders = arrangedFolders(model.shown.subfolders, page.arrangement);
  const auto files = arrangedFiles(model.shown.files, page.arrangement);
  writeHead(page.out(), pageTitle(page));
  writeBreadcrumbs(page);
  writeTools(page);
  writeTableHead(page);
  writeRows(page, folders, files);
  writeSummary(page, folders, files);
  writeReadme(page);
  writeEnd(page.out());
}

}  // namespace quorvel
