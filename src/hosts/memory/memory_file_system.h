#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "port/file_system.h"

namespace quorvel {

// A disk held in memory, in the backslash style with names compared without regard to
// letter case. Built from a fixture, one entry a line:
//   C:\site\docs\                                 a folder (trailing backslash)
//   C:\site\docs\a.txt | size=120 | type=Text Document | attr=2 | mtime=1700000000
//   C:\site\docs\b.txt | btime=1600000000        made then (creationTime); else unknown
// Parent folders are made as needed; collections keep the order of the lines.
class MemoryFileSystem final : public FileSystem {
 public:
  explicit MemoryFileSystem(std::string_view fixture);

  const PathStyle& style() const override { return BackslashPathStyle::instance(); }
  bool FolderExists(std::string_view physicalPath) override;
  std::unique_ptr<Folder> GetFolder(std::string_view physicalPath) override;

 private:
  struct Node {
    FolderEntry self;
    std::vector<FileEntry> files;
    std::vector<FolderEntry> subfolders;
    std::map<std::string, std::int64_t> created;  // by folded name; "" the folder's own
  };
  Node& folderNode(const std::string& path, int attributes);
  void addLine(std::string_view line);
  void noteCreated(const std::string& path, std::optional<std::int64_t> created);
  void updateSubfolderRecord(const FolderEntry& self);

  // Shared with the folder objects handed out, which may outlive this object.
  std::shared_ptr<std::map<std::string, Node>> folders_;
};

}  // namespace quorvel
