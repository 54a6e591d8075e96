#include "hosts/archive/folder_archive.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include "port/file_system.h"

namespace quorvel {
namespace {

// Large enough that a read costs little beside the bytes it brings, small beside the bound
// on what one download holds.
constexpr std::size_t kReadBytes = 128 << 10;

// What the walk's error pages write is never sent; they are small.
constexpr std::size_t kMostErrorPageBytes = 64 << 10;

}  // namespace

FolderArchive::FolderArchive(std::shared_ptr<BasicRequest> request,
                             std::shared_ptr<BasicServer> server,
                             const std::function<void(List&)>& configure, Reachability reach,
                             Shape shape)
    : context_(std::move(request), std::make_shared<BasicResponse>(kMostErrorPageBytes),
               std::move(server)),
      list_(std::make_unique<List>(&context_)),
      walk_(*list_),
      reach_(std::move(reach)),
      shape_(std::move(shape)),
      writer_(makeArchiveWriter(shape_.format)),
      buffer_(kReadBytes) {
  configure(*list_);
}

// The List lets its host objects go before the context does.
FolderArchive::~FolderArchive() { list_.reset(); }

TreeWalk::Start FolderArchive::start() { return walk_.start(); }

bool FolderArchive::produce(std::string& out, std::size_t least, std::size_t mostRead) {
  writer_->writeTo(out);
  for (std::size_t read = 0; !finished_ && out.size() < least && read < mostRead;) {
    if (file_) {
      read += copySome();
    } else if (ending_) {
      finished_ = writer_->finish(least);
    } else {
      addNext();
    }
  }
  return finished_;
}

std::size_t FolderArchive::heldBytes() const { return walk_.heldBytes() + writer_->heldBytes(); }

// The top folder first, then the walk's entries below it. An archive cut short must not look
// whole: past its bound it breaks off.
void FolderArchive::addNext() {
  if (entries_ == 0) {
    addFolder(shape_.top, walk_.folderPath());
  } else if (std::optional<TreeWalk::Entry> entry = walk_.next()) {
    if (entries_ == shape_.mostEntries) {
      throw ArchiveError("the archive would pass its " + std::to_string(shape_.mostEntries) +
                         " entries (--max-archive-entries)");
    }
    addEntry(*entry);
  } else {
    ending_ = true;
    return;
  }
  ++entries_;
}

// A folder gone since its parent was read still has its entry, dated 1970.
void FolderArchive::addFolder(const std::string& name, const std::string& physicalPath) {
  struct stat status {};
  if (const auto folder = reach_.reachFolder(physicalPath)) status = folder->reached.status;
  writer_->addFolder(name, status);
}

// A file that can no longer be opened has gone since its folder was read, or is one the
// server would not send: it is left out, as its page would now leave it out.
void FolderArchive::addEntry(const TreeWalk::Entry& entry) {
  const std::string name = shape_.top + "/" + entry.relativePath;
  if (entry.isFolder) return addFolder(name, entry.physicalPath);
  Result<ServableFile> file = reach_.servableFile(entry.physicalPath);
  if (!file) return;
  file_ = std::move(*file);
  writer_->beginFile(name, file_->status);
  left_ = static_cast<std::uint64_t>(file_->status.st_size);
  if (left_ == 0) file_.reset();
}

// A file that shrank while it was read ends early; the bytes it grew by are not sent: the
// entry keeps the size its header gave.
std::size_t FolderArchive::copySome() {
  const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(left_, buffer_.size()));
  const ssize_t got = reach_.calls().read(file_->descriptor.get(), buffer_.data(), wanted);
  if (got < 0 && errno == EINTR) return 0;
  if (got < 0) throwFromErrno("cannot read file", file_->realPath);
  writer_->addData(buffer_.data(), static_cast<std::size_t>(got));
  left_ -= static_cast<std::uint64_t>(got);
  if (got == 0 || left_ == 0) file_.reset();
  return static_cast<std::size_t>(got);
}

}  // namespace quorvel
