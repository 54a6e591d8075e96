// The tree: the root, the path down to the listed folder (alone, or with the siblings of
// every level in the expanded mode), the listed folder, then its subfolders and files.
#include <algorithm>

#include "page/tree_page.h"
#include "core/values.h"
#include "core/errors.h"
#include "core/escaping.h"
#include "core/text.h"

namespace quorvel {
namespace {

constexpr std::string_view kSpace = "&nbsp;";
constexpr std::string_view kUnit = "&nbsp;&nbsp;&nbsp;&nbsp;";  // one level of the tree
constexpr std::string_view kPlainTitle = "\" /> ";
// Meant: two spaces before "/>" on the listed folder's icon when it shows no summary.
constexpr std::string_view kListedTitle = "\"  /> ";

std::string units(std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += kUnit;
  return out;
}

std::string afterLast(const std::string& text, char separator) {
  return text.substr(text.rfind(separator) + 1);
}

}  // namespace

std::string TreePage::toggleAndIcon(std::string_view toggle, std::string_view icon,
                                    std::string_view titleAndEnd) const {
  return "<img src=\"" + settings_.strImagesPath + std::string(toggle) +
         "\" width=\"9\" height=\"9\" border=\"0\" alt=\"\" title=\"\" class=\"ToggleFolder\" /> "
         "<img src=\"" + settings_.strImagesPath + std::string(icon) +
         "\" width=\"16\" height=\"16\" border=\"0\" class=\"ftimg2\" alt=\"\" title=\"" +
         std::string(titleAndEnd);
}

std::string TreePage::folderLinkStart(const std::string& indent, const std::string& fPart) const {
  return indent + "<a href=\"" + request_.strScriptFileName + fPart + "&amp;tvm=" +
         text(request_.qsTreeViewMode) + "\" target=\"" + settings_.strFolderLinkTarget + "\">";
}

void TreePage::writeTree(ListingModel& model) {
  const PathStyle& style = model.fileSystem->style();
  const std::string listedPath = model.listed.folder->self().path;
  // The listed folder's icon carries the summary as its tool-tip, with a help cursor.
  std::string listedTitle(kListedTitle);
  if (settings_.bolShowPropertiesInTreeView) {
    listedTitle = folderSummary(model.shown) + "\" style=\"cursor:help;\" /> ";
  }
  // Segment 0 is the empty text before f's leading "/"; each other one is a level down.
  const std::size_t depth = model.pathSegments.empty() ? 0 : model.pathSegments.size() - 1;
  response_.Write("<div id=\"listing\">\r\n");
  writeRootEntry(style, listedPath, listedTitle);
  std::vector<std::string> shown = writePathEntries(model);
  if (settings_.intTreeViewMode == 1) writeExpandedPath(model, listedPath);
  if (depth > 0) {
    writeCurrentFolderEntry(shown, afterLast(listedPath, style.separator()), listedTitle);
  }
  const std::string childIndent = units(depth + 1);
  writeChildEntries(model.shown.subfolders, childIndent);
  response_.Write("<img src=\"" + settings_.strImagesPath +
                  "blank.gif\" width=\"1\" height=\"2\" alt=\"\" /><br />\r\n");
  // Files stand one space to the left of the subfolders.
  writeFileEntries(model.shown.files, childIndent.substr(0, childIndent.size() - kSpace.size()));
  response_.Write("</div>\r\n");
}

void TreePage::writeCurrentFolderEntry(const std::vector<std::string>& shown,
                                       const std::string& name, const std::string& listedTitle) {
  const std::size_t depth = shown.size() - 1;
  std::string parentPath;
  for (std::size_t k = 1; k < depth; ++k) parentPath += "/" + shown[k];
  response_.Write(folderLinkStart(units(depth), "?f=" + server_.URLEncode(parentPath)) +
                  toggleAndIcon("quorvel1.gif", "16-0-1.png", listedTitle) + escapeMarkup(name) +
                  "</a><br />\r\n");
}

void TreePage::writeRootEntry(const PathStyle& style, const std::string& listedPath,
                              const std::string& listedTitle) {
  std::string rootPath = listedPath;
  if (!request_.strFolder.empty()) {
    std::string folderText = request_.strFolder;
    std::replace(folderText.begin(), folderText.end(), '/', style.separator());
    // Meant: f's first occurrence anywhere in the path goes, not only at the path's end.
    std::size_t at = style.fold(rootPath).find(style.fold(folderText));
    if (at != std::string::npos) rootPath.erase(at, folderText.size());
  }
  std::string rootName = escapeMarkup(afterLast(rootPath, style.separator()));
  if (request_.strFolder.empty()) {
    response_.Write(toggleAndIcon("quorvel1.gif", "16-0-1.png", listedTitle) +
                    rootName + "<br />\r\n");
    return;
  }
  const char* icon = settings_.intTreeViewMode == 1 ? "16-0-1.png" : "16-0-0.png";
  response_.Write("<a href=\"" + request_.strScriptFileName + "?f=&amp;l=" + text(request_.qsView) +
                  "&amp;tvm=" + text(request_.qsTreeViewMode) + "\" target=\"" +
                  settings_.strFolderLinkTarget + "\">" + toggleAndIcon("quorvel1.gif", icon, kPlainTitle) + rootName + "</a><br />\r\n");
}

std::vector<std::string> TreePage::writePathEntries(const ListingModel& model) {
  std::vector<std::string> shown(model.pathSegments.size());
  std::string relative;
  for (std::size_t k = 1; k <= model.pathEntries.size(); ++k) {
    shown[k] = model.pathEntries[k - 1];
    relative += (k == 1 ? "" : "/") + shown[k];
    if (settings_.intTreeViewMode == 1) continue;
    response_.Write(folderLinkStart(units(k), "?f=/" + server_.URLEncode(relative)) +
                    toggleAndIcon("quorvel1.gif", "16-0-0.png", kPlainTitle) +
                    escapeMarkup(shown[k]) + "</a><br />\r\n");
  }
  if (model.unmatchedSegment) {
    throw InvalidArgument("Invalid procedure call or argument: \"" + *model.unmatchedSegment +
                          "\" is not in the listed folder's path");
  }
  return shown;
}

void TreePage::writeExpandedPath(ListingModel& model, const std::string& listedPath) {
  const std::vector<std::string>& segments = model.pathSegments;
  FileSystem& fs = *model.fileSystem;
  std::string levelPath;
  for (std::size_t k = 0; k + 1 < segments.size(); ++k) {
    levelPath = levelPath.empty() ? segments[k] : levelPath + "/" + segments[k];
    if (!segments[k].empty()) {
      response_.Write(folderLinkStart(units(k), "?f=/" + server_.URLEncode(levelPath)) +
                      toggleAndIcon("quorvel1.gif", "16-0-1.png", kPlainTitle) +
                      escapeMarkup(segments[k]) + "</a><br />\r\n");
    }
    std::unique_ptr<Folder> level =
        fs.GetFolder(listing_.mapPathSafe(settings_.strStartDir + "/" + levelPath));
    writeSiblingEntries(listing_.shownSubfolders(*level), units(k + 1), levelPath, listedPath,
                        fs.style());
  }
}

}  // namespace quorvel
