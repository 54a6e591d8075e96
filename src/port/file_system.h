#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"
#include "port/path_style.h"

namespace quorvel {

// The disk failed under a listing (a folder that vanished, access refused).
struct FileSystemError : Error {
  using Error::Error;
};

// The system had nothing left to read the disk with for the moment (no file descriptor): the
// service is unavailable, not the listing wrong.
struct FileSystemExhausted : FileSystemError {
  using FileSystemError::FileSystemError;
};

// Attribute bits as the listing tests them.
inline constexpr int kAttrHidden = 2;
inline constexpr int kAttrSystem = 4;

struct FileEntry {
  std::string path;  // full physical path, name included
  std::string name;
  int attributes = 0;
  std::string type;
  std::optional<std::uint64_t> size;
  std::optional<std::int64_t> dateLastModified;  // seconds since 1970-01-01 UTC
};

struct FolderEntry {
  std::string path;  // full physical path, no separator at the end
  std::string name;
  int attributes = 0;
  std::optional<std::int64_t> dateLastModified;  // seconds since 1970-01-01 UTC
};

// A folder's collections are read once and walked in the order they are given.
class Folder {
 public:
  virtual ~Folder() = default;
  virtual const FolderEntry& self() const = 0;
  virtual const std::vector<FileEntry>& Files() = 0;
  virtual const std::vector<FolderEntry>& subfolders() = 0;
  // The same text for the same folder whatever path led to it, as through a link.
  virtual std::string identity() const { return self().path; }
  // When the disk recorded it, the second the folder itself ("") or its entry of that name
  // was made, as the entry is listed (a link as its target). Asked only by a form that shows
  // it, so that reading a folder costs no more for the others.
  virtual std::optional<std::int64_t> creationTime(std::string_view /*name*/) const {
    return std::nullopt;
  }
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
