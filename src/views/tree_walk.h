#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "component/listing.h"

namespace quorvel {

class List;

// The tree below the folder that f names, one entry at a time, as the pages of that folder
// and of the folders below it show it: for a host that sends the tree as one download. The
// List must outlive the walk.
class TreeWalk {
 public:
  struct Entry {
    std::string relativePath;  // below the folder f names, names joined by "/"
    std::string physicalPath;
    bool isFolder = false;
  };
  enum class Start { walking, badRequest, notFound, settingError };

  explicit TreeWalk(List& list);

  // Reads the request and opens f's folder by the page's own tests; whatever their error
  // pages write is not part of the walk. walking: next goes through the tree.
  Start start();
  // A folder comes before what it holds; each folder's files, then its subfolders, in the
  // page's order. Only what the folder's own page lists, and each folder once, at the first
  // path that reaches it: links can lead to a folder from many places, or round to one the
  // walk is inside. Throws FileSystemError when a folder cannot be read.
  std::optional<Entry> next();

  // The physical path of the folder f names, once the walk has started.
  const std::string& folderPath() const { return levels_.front().folder->self().path; }

  // What the walk keeps of the folders it has been through, about.
  std::size_t heldBytes() const;

 private:
  // A folder of the walk, and how far the walk has gone through it.
  struct Level {
    std::unique_ptr<Folder> folder;
    std::string relativePath;
    std::string folderPath;              // as its own page asks for it
    std::optional<ShownEntries> shown;   // read when the walk first comes to it
    std::size_t nextFile = 0;
    std::size_t nextSubfolder = 0;
  };

  bool enter(const FolderEntry& subfolder, const std::string& relativePath);

  Listing& listing_;
  std::unique_ptr<FileSystem> fileSystem_;
  std::vector<Level> levels_;  // from f's folder down to the one being walked
  std::unordered_set<std::string> walked_;  // the identities of the folders entered
};

}  // namespace quorvel
