#pragma once

#include <memory>
#include <string_view>

#include "host/file_system.h"
#include "host/posix/posix_calls.h"
#include "host/posix/posix_path_style.h"

namespace quorvel {

struct PosixFileSystemOptions {
  // When false, a symbolic link is never passed through: links are left out of listings, and
  // a path with a link in any of its components is no folder.
  bool followSymlinks = true;
};

// The real disk. A folder's entries are read once, on the first call of Files or subfolders.
class PosixFileSystem final : public FileSystem {
 public:
  explicit PosixFileSystem(PosixFileSystemOptions options = {},
                           PosixCalls& calls = PosixCalls::real())
      : options_(options), calls_(calls), style_(calls) {}

  const PathStyle& style() const override { return style_; }
  bool FolderExists(std::string_view physicalPath) override;
  std::unique_ptr<Folder> GetFolder(std::string_view physicalPath) override;

 private:
  UniqueFd openFolder(std::string_view physicalPath, int flags);
  UniqueFd openWithoutLinks(const std::string& path, int flags);

  PosixFileSystemOptions options_;
  PosixCalls& calls_;
  PosixPathStyle style_;
};

}  // namespace quorvel
