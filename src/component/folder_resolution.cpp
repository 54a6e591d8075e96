// Folder resolution: is there a folder, can this view be drawn, are the starting directory
// settings sound; then what of the folder is shown, and how f's names lie on its path. The
// first failing test is the refusal.
#include <algorithm>

#include "component/listing.h"
#include "core/text.h"

namespace quorvel {
namespace {

// f cut at every "/"; in the backslash style a backslash separates names too.
std::vector<std::string> folderSegments(std::string folder, char separator) {
  if (folder.empty()) return {};
  if (separator == '\\') std::replace(folder.begin(), folder.end(), '\\', '/');
  return split(folder, '/');
}

// Each name between the first and the last segment, as the listed path spells it, found in
// the order of f.
void findPathEntries(ListingModel& model, const PathStyle& style, const std::string& listedPath) {
  const std::string foldedListed = style.fold(listedPath);
  std::size_t position = 0;  // 1-based position of the last name found; 0 before the first
  const std::vector<std::string>& segments = model.pathSegments;
  for (std::size_t k = 1; k + 1 < segments.size(); ++k) {
    const std::size_t found = foldedListed.find(style.fold(segments[k]), position);
    if (found == std::string::npos) {
      model.unmatchedSegment = segments[k];
      return;
    }
    position = found + 1;
    model.pathEntries.push_back(listedPath.substr(found, segments[k].size()));
  }
}

}  // namespace

ResolvedFolder Listing::resolve(FileSystem& fs, const std::string& folderPath) const {
  const ListSettings& s = settings;
  if (!fs.FolderExists(folderPath)) return {nullptr, Refusal::folderMissing};
  if (s.bolDisableTreeView && !taken_.qsView) return {nullptr, Refusal::treeViewDisabled};
  bool otherView = !viewEqualsZero();
  if (otherView || s.bolDisableTreeView) return {nullptr, Refusal::otherView};
  bool rootForm = s.strStartDir == "/" || s.strStartDir == "\\";
  if (!rootForm && !s.strStartDir.empty() &&
      (s.strStartDir.back() == '/' || s.strStartDir.back() == '\\')) {
    return {nullptr, Refusal::startDirPath};
  }
  // Meant: the web root anywhere in the path passes, not only at its start.
  if (!s.bolIsItVirtualDir &&
      taken_.strStartDirPath.find(taken_.strWebRootPath) == std::string::npos) {
    return {nullptr, Refusal::outsideWebRoot};
  }
  std::unique_ptr<Folder> folder = fs.GetFolder(folderPath);
  if (hiding().hidesFolder(folder->self().attributes)) return {nullptr, Refusal::folderHidden};
  return {std::move(folder), Refusal::none};
}

ShownEntries Listing::shownEntries(Folder& folder, std::string_view folderPath) const {
  const std::string current = currentFolderPath(folderPath);
  const Visibility visibility(hiding(), supportFileContext(current));
  const std::vector<FileEntry>& files = folder.Files();
  ShownEntries shown;
  shown.subfolders = shownSubfolders(folder);
  shown.files.reserve(files.size());
  for (const FileEntry& file : files) {
    if (visibility.showsFile(file)) shown.files.push_back(&file);
  }
  return shown;
}

std::vector<const FolderEntry*> Listing::shownSubfolders(Folder& folder) const {
  const Visibility visibility(hiding(), {});
  const std::vector<FolderEntry>& subfolders = folder.subfolders();
  std::vector<const FolderEntry*> shown;
  shown.reserve(subfolders.size());
  for (const FolderEntry& subfolder : subfolders) {
    if (visibility.showsSubfolder(subfolder)) shown.push_back(&subfolder);
  }
  return shown;
}

ListingModel Listing::model() const {
  ListingModel model;
  model.fileSystem = server_->createFileSystem();
  model.listed = resolve(*model.fileSystem, taken_.strFolderPath);
  if (!model.listed.folder) return model;
  const std::string& listedPath = model.listed.folder->self().path;
  model.shown = shownEntries(*model.listed.folder, taken_.strFolderPath);
  const PathStyle& style = model.fileSystem->style();
  model.pathSegments = folderSegments(taken_.strFolder, style.separator());
  findPathEntries(model, style, listedPath);
  return model;
}

SupportFileContext Listing::supportFileContext(std::string_view currentFolderPath) const {
  return {currentFolderPath,           taken_.strImagesFolderPath,  taken_.strScriptFolderPath,
          !settings.strImagesPath.empty(), settings.strMainScriptFilename,
          settings.strFramesetFilename, settings.strToolbarFilename, &server_->pathStyle()};
}

}  // namespace quorvel
