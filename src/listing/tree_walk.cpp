// The tree walk: the folder that f names and everything below it, entry by entry, by the
// tests and filters the pages themselves apply, so that a download of the tree holds what
// the pages show and nothing else. One level is held for each folder on the way down, so a
// walk costs the folders of one path, not the whole tree.
#include "component/list.h"
#include "listing_support/support_file_filter.h"
#include "page/refusals.h"
#include "paths/traversal.h"

namespace quorvel {
namespace {

std::string below(const std::string& relativePath, const std::string& name) {
  return relativePath.empty() ? name : relativePath + "/" + name;
}

// A refusal as the JSON listing's status tells it: the request's, the folder's, the settings'.
List::TreeStart treeStartOf(Refusal refusal) {
  switch (refusalText(refusal).status) {
    case 400: return List::TreeStart::badRequest;
    case 404: return List::TreeStart::notFound;
    default: return List::TreeStart::settingError;
  }
}

}  // namespace

List::TreeStart List::startTree() {
  Refusal refusal = takeRequest();
  if (refusal == Refusal::none) {
    treeFileSystem_ = Server_->createFileSystem();
    ListedFolder listed = openListedFolder(*treeFileSystem_, strFolderPath);
    if (listed.folder) {
      treeLevels_.push_back({std::move(listed.folder), "", strCurrentFolderPath});
      return TreeStart::walking;
    }
    refusal = listed.refusal;
  }
  return treeStartOf(refusal);
}

std::optional<List::TreeEntry> List::nextTreeEntry() {
  while (!treeLevels_.empty()) {
    TreeLevel& level = treeLevels_.back();
    SupportFileContext supportFiles = supportFileContext();
    supportFiles.currentFolderPath = level.currentFolderPath;
    const std::vector<FileEntry>& files = level.folder->Files();
    while (level.nextFile < files.size()) {
      const FileEntry& file = files[level.nextFile++];
      if (isListedFile(file, supportFiles)) {
        return TreeEntry{below(level.relativePath, file.name), file.path, false};
      }
    }
    const std::vector<FolderEntry>& subfolders = level.folder->subfolders();
    while (level.nextSubfolder < subfolders.size()) {
      const FolderEntry& subfolder = subfolders[level.nextSubfolder++];
      std::string relativePath = below(level.relativePath, subfolder.name);
      // The level entered goes on top: `level` is not used again.
      if (enterSubfolder(subfolder, relativePath)) {
        return TreeEntry{std::move(relativePath), subfolder.path, true};
      }
    }
    treeLevels_.pop_back();
  }
  return std::nullopt;
}

// A subfolder is entered when the page lists it and its own page, asked for with the f of
// its link, would list its entries.
bool List::enterSubfolder(const FolderEntry& subfolder, const std::string& relativePath) {
  if (isHiddenFromListing(subfolder)) return false;
  const std::string folder = strFolder + "/" + relativePath;
  if (quorvel::isTraversalAttempt(folder) ||
      folder.find_first_of(Server_->pathStyle().forbiddenNameCharacters()) != std::string::npos) {
    return false;
  }
  ListedFolder listed = openListedFolder(*treeFileSystem_, subfolder.path);
  if (!listed.folder) return false;
  const std::string identity = listed.folder->identity();
  for (const TreeLevel& level : treeLevels_) {
    if (level.folder->identity() == identity) return false;
  }
  const PathStyle& style = Server_->pathStyle();
  std::string currentFolderPath = style.fold(subfolder.path) + std::string(1, style.separator());
  treeLevels_.push_back({std::move(listed.folder), relativePath, std::move(currentFolderPath)});
  return true;
}

}  // namespace quorvel
