// The tree walk: the folder that f names and everything below it, entry by entry, by the
// tests and the visibility the pages themselves apply, so that a download of the tree holds
// what the pages show and nothing else. One level is held for each folder on the way down,
// and the identity of each folder entered, so that links make no folder twice.
#include "views/tree_walk.h"

#include "component/list.h"

namespace quorvel {
namespace {

std::string below(const std::string& relativePath, const std::string& name) {
  return relativePath.empty() ? name : relativePath + "/" + name;
}

// A refusal as the JSON listing's status tells it: the request's, the folder's, the settings'.
TreeWalk::Start startOf(Refusal refusal) {
  switch (refusalText(refusal).status) {
    case 400: return TreeWalk::Start::badRequest;
    case 404: return TreeWalk::Start::notFound;
    default: return TreeWalk::Start::settingError;
  }
}

}  // namespace

TreeWalk::TreeWalk(List& list) : listing_(list.listing()) {}

TreeWalk::Start TreeWalk::start() {
  Refusal refusal = listing_.takeRequest(Listing::Root::slashToo);
  if (refusal == Refusal::none) {
    fileSystem_ = listing_.server().createFileSystem();
    const std::string& folderPath = listing_.request().strFolderPath;
    ResolvedFolder listed = listing_.resolve(*fileSystem_, folderPath);
    if (listed.folder) {
      walked_.insert(listed.folder->identity());
      levels_.push_back({std::move(listed.folder), "", folderPath, std::nullopt});
      return Start::walking;
    }
    refusal = listed.refusal;
  }
  return startOf(refusal);
}

std::optional<TreeWalk::Entry> TreeWalk::next() {
  while (!levels_.empty()) {
    Level& level = levels_.back();
    if (!level.shown) level.shown = listing_.shownEntries(*level.folder, level.folderPath);
    const ShownEntries& shown = *level.shown;
    if (level.nextFile < shown.files.size()) {
      const FileEntry& file = *shown.files[level.nextFile++];
      return Entry{below(level.relativePath, file.name), file.path, false};
    }
    while (level.nextSubfolder < shown.subfolders.size()) {
      const FolderEntry& subfolder = *shown.subfolders[level.nextSubfolder++];
      std::string relativePath = below(level.relativePath, subfolder.name);
      // The level entered goes on top: `level` is not used again.
      if (enter(subfolder, relativePath)) {
        return Entry{std::move(relativePath), subfolder.path, true};
      }
    }
    levels_.pop_back();
  }
  return std::nullopt;
}

// A subfolder is entered when its own page, asked for with the f of its link, would list its
// entries.
bool TreeWalk::enter(const FolderEntry& subfolder, const std::string& relativePath) {
  const std::string folder = listing_.request().strFolder + "/" + relativePath;
  if (folderParameterRefusal(folder, listing_.server().pathStyle()) != Refusal::none) {
    return false;
  }
  ResolvedFolder listed = listing_.resolve(*fileSystem_, subfolder.path);
  if (!listed.folder) return false;
  if (!walked_.insert(listed.folder->identity()).second) return false;
  levels_.push_back({std::move(listed.folder), relativePath, subfolder.path, std::nullopt});
  return true;
}

// An identity is short (a device and an inode), held in the string itself, in a node of the
// set with its hash, beside the set's bucket.
std::size_t TreeWalk::heldBytes() const {
  return walked_.size() * (sizeof(std::string) + 2 * sizeof(void*) + sizeof(std::size_t)) +
         walked_.bucket_count() * sizeof(void*);
}

}  // namespace quorvel
