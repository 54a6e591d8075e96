#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "port/file_system.h"
#include "hosts/posix/folder_cache.h"
#include "hosts/posix/posix_calls.h"
#include "hosts/posix/posix_path_style.h"
#include "hosts/posix/reachability.h"
#include "hosts/posix/spare_threads.h"

namespace quorvel {

using PosixFileSystemOptions = ReachOptions;

// The real disk, as far as the reachability rule lets it be seen: a physical path is a folder
// only inside a mount, and a folder's entries are those the rule lets be listed. They are
// read once, on the first call of Files or subfolders.
class PosixFileSystem final : public FileSystem {
 public:
  // The cache is shared by the file systems of one long-lived process; null reads every
  // folder afresh, then with the help of `spare` when given (it outlives the file system).
  explicit PosixFileSystem(Reachability rule, std::shared_ptr<FolderCache> cache = nullptr,
                           SpareThreads* spare = nullptr)
      : rule_(std::move(rule)), cache_(std::move(cache)), spare_(spare), style_(rule_.calls()) {}

  const PathStyle& style() const override { return style_; }
  // True for a folder the rule reaches, hidden or not.
  bool FolderExists(std::string_view physicalPath) override;
  // Its self() is hidden when any name between its mount and it is, as spelled or as its links
  // led.
  std::unique_ptr<Folder> GetFolder(std::string_view physicalPath) override;

 private:
  Reachability rule_;
  std::shared_ptr<FolderCache> cache_;
  SpareThreads* spare_;
  PosixPathStyle style_;
  // The folder that FolderExists last found, for the GetFolder of the same path that
  // usually follows: the page looks at one folder, once.
  std::string lastExistingPath_;
  std::optional<ReachedFolder> lastExisting_;
};

}  // namespace quorvel
