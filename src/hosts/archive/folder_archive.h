#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "component/list.h"
#include "hosts/archive/archive_writer.h"
#include "hosts/posix/reachability.h"
#include "hosts/shared/basic_host.h"
#include "views/tree_walk.h"

namespace quorvel {

// The tree below a listed folder as one archive, made on demand a piece at a time: the List
// walks the tree by the pages' own rules, and each file is the one the reachability rule
// opens for its path, read through that descriptor and described by that descriptor's
// status. Everything lies in one top folder named after the folder. What it holds is a read
// buffer, the writer's state, the folders of one path down the tree, the identity of each
// folder walked and, in a zip, a record of each entry (heldBytes); the bound on its entries
// bounds the last two. Used by one thread at a time.
class FolderArchive {
 public:
  // What an archive is made of, and its bound.
  struct Shape {
    ArchiveFormat format;
    std::string top;               // the top folder's name
    std::uint64_t mostEntries;     // past this many entries the archive breaks off
  };

  // configure assigns the List's settings, as for a page; request holds the page's query.
  FolderArchive(std::shared_ptr<BasicRequest> request, std::shared_ptr<BasicServer> server,
                const std::function<void(List&)>& configure, Reachability reach, Shape shape);
  ~FolderArchive();
  FolderArchive(const FolderArchive&) = delete;
  FolderArchive& operator=(const FolderArchive&) = delete;

  // f checked and its folder opened as its page does it. Throws as a page would.
  TreeWalk::Start start();

  // Appends the archive's next bytes to out until out holds at least `least` bytes, the
  // files' bytes read reach `mostRead` (what compresses well may give little for much), or
  // the archive is complete; true once it is. Throws FileSystemError when the disk fails under
  // it (FileSystemExhausted without descriptors), ArchiveError when the writer does or the
  // archive would pass its bound on entries.
  bool produce(std::string& out, std::size_t least, std::size_t mostRead);

  // What the archive keeps that grows with the tree: the walk's and the writer's.
  std::size_t heldBytes() const;

 private:
  void addNext();
  void addFolder(const std::string& name, const std::string& physicalPath);
  void addEntry(const TreeWalk::Entry& entry);
  std::size_t copySome();

  BasicObjectContext context_;
  std::unique_ptr<List> list_;
  TreeWalk walk_;
  Reachability reach_;
  const Shape shape_;
  std::unique_ptr<ArchiveWriter> writer_;
  std::vector<char> buffer_;
  std::optional<ServableFile> file_;  // the file being copied ...
  std::uint64_t left_ = 0;            // ... and the bytes of it still to come
  std::uint64_t entries_ = 0;         // written so far, the top folder among them
  bool ending_ = false;               // all entries written
  bool finished_ = false;
};

}  // namespace quorvel
