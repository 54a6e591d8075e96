#pragma once

#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "port/file_system.h"
#include "hosts/posix/kept_folders.h"
#include "hosts/posix/posix_calls.h"
#include "hosts/posix/posix_path_style.h"
#include "hosts/posix/reachability.h"
#include "hosts/posix/result.h"
#include "hosts/posix/spare_threads.h"

namespace quorvel {

using PosixFileSystemOptions = ReachOptions;

// The attributes of a folder that the rule reached, as its self() gives them: hidden when any
// name between its mount and it is, as spelled or as its links led.
int folderAttributes(const ReachedFolder& folder);

// What a page learnt of one folder it asked for, so that a later request can tell whether a
// page made then would learn the same.
struct FolderRead {
  std::string path;     // as the page spelled it
  bool found = false;
  bool opened = false;  // GetFolder, not only FolderExists
  int attributes = 0;   // of its self()
  bool recordsRead = false;
  // The snapshot its entries came from; a later page sees the same entries while the folder
  // cache still holds this very snapshot.
  std::weak_ptr<const FolderRecords> records;
};
using FolderReads = std::vector<FolderRead>;

// The real disk, as far as the reachability rule lets it be seen: a physical path is a folder
// only inside a mount, and a folder's entries are those the rule lets be listed. They are
// read once, on the first call of Files or subfolders.
class PosixFileSystem final : public FileSystem {
 public:
  // The cache is shared by the file systems of one long-lived process; null reads every
  // folder afresh, then with the help of `spare` when given (it outlives the file system).
  // reads, when given, gets a note of every folder asked for.
  explicit PosixFileSystem(Reachability rule, std::shared_ptr<KeptFolders> cache = nullptr,
                           std::shared_ptr<FolderReads> reads = nullptr,
                           SpareThreads* spare = nullptr)
      : rule_(std::move(rule)), cache_(std::move(cache)), reads_(std::move(reads)), spare_(spare),
        style_(rule_.calls()) {}

  const PathStyle& style() const override { return style_; }
  // True for a folder the rule reaches, hidden or not.
  bool FolderExists(std::string_view physicalPath) override;
  // Its self() has the folder's folderAttributes.
  std::unique_ptr<Folder> GetFolder(std::string_view physicalPath) override;

  // True when a page asking for these folders now would find each as it was read: reached
  // alike, with the same attributes, and its entries still the snapshot the folder cache
  // keeps, which it drops on any change that it sees. Without a cache, false for a folder
  // whose entries were read.
  static bool unchanged(const Reachability& rule, KeptFolders* cache, const FolderReads& reads);

 private:
  void note(std::string_view path, bool found, bool opened, int attributes);

  Reachability rule_;
  std::shared_ptr<KeptFolders> cache_;
  std::shared_ptr<FolderReads> reads_;
  SpareThreads* spare_;
  PosixPathStyle style_;
  // The folder that FolderExists last found, for the GetFolder of the same path that
  // usually follows: the page looks at one folder, once.
  std::string lastExistingPath_;
  Result<ReachedFolder> lastExisting_ = Failure{ENOENT};
};

}  // namespace quorvel
