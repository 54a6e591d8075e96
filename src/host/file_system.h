#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// Attribute bits as the listing tests them.
inline constexpr int kAttrHidden = 2;
inline constexpr int kAttrSystem = 4;

// How physical paths are spelled on one platform: the listing asks this wherever a rule
// speaks of the separator, of lower-casing or of a network share.
class PathStyle {
 public:
  virtual ~PathStyle() = default;
  virtual char separator() const = 0;
  virtual bool caseInsensitive() const = 0;
  virtual bool isNetworkShare(std::string_view physicalPath) const = 0;

  // The path as names are compared: lower-cased where letter case does not count.
  std::string fold(std::string_view path) const;
};

// Backslash separator, names compared without regard to letter case, shares begin with "\\".
class BackslashPathStyle final : public PathStyle {
 public:
  char separator() const override { return '\\'; }
  bool caseInsensitive() const override { return true; }
  bool isNetworkShare(std::string_view physicalPath) const override;
  static const BackslashPathStyle& instance();
};

struct FileEntry {
  std::string path;  // full physical path, name included
  std::string name;
  int attributes = 0;
  std::string type;
  std::optional<std::uint64_t> size;
};

struct FolderEntry {
  std::string path;  // full physical path, no separator at the end
  std::string name;
  int attributes = 0;
};

// A folder's collections are read once and walked in the order they are given.
class Folder {
 public:
  virtual ~Folder() = default;
  virtual const FolderEntry& self() const = 0;
  virtual const std::vector<FileEntry>& Files() = 0;
  virtual const std::vector<FolderEntry>& subfolders() = 0;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  virtual const PathStyle& style() const = 0;
  virtual bool FolderExists(std::string_view physicalPath) = 0;
  // Throws FileSystemError when the folder cannot be opened.
  virtual std::unique_ptr<Folder> GetFolder(std::string_view physicalPath) = 0;
};

}  // namespace quorvel
