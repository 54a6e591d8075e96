/*
 * Resolves names below a mount root to a regular file's real path and status, or to nothing when a
 * link, the root or the file type rules it out.
 */
#include "host/http/file_target.h"

#include <algorithm>

namespace quorvel {
namespace {

namespace fs = std::filesystem;

// The mount root itself may be a link; a name that cannot be examined counts as one.
bool passesThroughLink(const fs::path& mountRoot, const std::vector<std::string>& names) {
  fs::path path = mountRoot;
  for (const std::string& name : names) {
    path /= name;
    std::error_code error;
    fs::file_status status = fs::symlink_status(path, error);
    if (error || fs::is_symlink(status)) return true;
  }
  return false;
}

bool isInside(const fs::path& folder, const fs::path& path) {
  return std::mismatch(folder.begin(), folder.end(), path.begin(), path.end()).first ==
         folder.end();
}

}  // namespace

std::optional<ServableFile> servableFile(const fs::path& mountRoot,
                                         const std::vector<std::string>& names,
                                         bool followSymlinks) {
  if (names.empty() || (!followSymlinks && passesThroughLink(mountRoot, names))) return {};
  fs::path lexical = mountRoot;
  for (const std::string& name : names) lexical /= name;
  std::error_code rootError, targetError;
  // The root is resolved too: a resolved target would not begin with a root spelled through a
  // link.
  fs::path root = fs::canonical(mountRoot, rootError);
  fs::path target = fs::canonical(lexical, targetError);
  if (rootError || targetError || !isInside(root, target)) return {};
  ServableFile file{target, {}};
  if (stat(target.c_str(), &file.status) != 0 || !S_ISREG(file.status.st_mode)) return {};
  return file;
}

}  // namespace quorvel
