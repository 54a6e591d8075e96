#include "hosts/cache/folder_cache.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <fstream>
#include <iterator>
#include <utility>

#include "hosts/posix/posix_path_style.h"

namespace quorvel {

namespace {

// A file's content, size, times, mode and number of names.
constexpr std::uint32_t kWatchedFileEvents = IN_MODIFY | IN_ATTRIB | IN_DONT_FOLLOW;
// Each watch removed queues an event; the queue is read after this many, so that dropping a
// folder of many files cannot overflow it, which would drop every folder.
constexpr std::size_t kWatchesRemovedBetweenReads = 4096;
constexpr std::uint32_t kWatchedEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                         IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF |
                                         IN_MOVE_SELF | IN_ONLYDIR;

// True when `path` is the one the kernel resolved the folder by: absolute, without symbolic
// links, "." or "..". A path that passes through a link can come to name another folder
// without an event on this one.
bool isPlainPath(const Reached& folder, const std::string& path) { return folder.realPath == path; }

// On a network file system another machine changes the folder; a pseudo file system or
// FUSE changes it without the kernel's events.
bool eventsSeeEveryChange(PosixCalls& calls, const std::string& path) {
  struct statfs status {};
  if (calls.statfs(path.c_str(), &status) != 0) return false;
  const auto type = static_cast<unsigned long>(status.f_type) & 0xFFFFFFFFul;
  return !isNetworkFileSystemType(type) && type != FUSE_SUPER_MAGIC &&
         type != PROC_SUPER_MAGIC && type != SYSFS_MAGIC;
}

std::size_t entryCountOf(const FolderRecords& records) {
  return records.files.size() + records.subfolders.size();
}

}  // namespace

// Passes a folder read's calls on, noting an entry that can change without an event on the
// folder: a symbolic link (its target lives elsewhere, and how it is listed depends on the
// mount and the hiding settings of the listing that judged it), a file with more than one
// name (it can be written through another folder), or one that could not be described. Each
// other file is watched before it is described, so that no change after its description
// goes unseen; once the folder cannot be kept, nothing more is watched.
class FolderCache::BlindSpotCheck final : public PosixCalls {
 public:
  BlindSpotCheck(PosixCalls& calls, FolderCache& cache, const std::string& path,
                 std::uint64_t generation)
      : calls_(calls), cache_(cache), path_(path), generation_(generation) {}

  bool found() const { return found_; }

  int openat(int dirFd, const char* path, int flags) override {
    return calls_.openat(dirFd, path, flags);
  }
  int openat2(int dirFd, const char* path, const open_how& how) override {
    return calls_.openat2(dirFd, path, how);
  }
  int fstat(int fd, struct stat* status) override { return calls_.fstat(fd, status); }
  ssize_t readlinkat(int dirFd, const char* path, char* buffer, std::size_t size) override {
    return calls_.readlinkat(dirFd, path, buffer, size);
  }
  DIR* fdopendir(int fd) override { return calls_.fdopendir(fd); }
  int statfs(const char* path, struct statfs* status) override {
    return calls_.statfs(path, status);
  }

  dirent* readdir(DIR* dir) override {
    dirent* entry = calls_.readdir(dir);
    if (entry != nullptr && isLink(dirfd(dir), *entry)) found_ = true;
    nextType_ = entry != nullptr ? entry->d_type : static_cast<unsigned char>(DT_UNKNOWN);
    return entry;
  }

  int fstatat(int dirFd, const char* path, struct stat* status, int flags) override {
    if (nextType_ == DT_UNKNOWN) {
      // Described first to tell a folder, whose own changes are not this listing's, from a
      // file, which is then described again once watched.
      const int result = calls_.fstatat(dirFd, path, status, flags);
      if (result != 0 || S_ISDIR(status->st_mode)) return noted(result, *status);
    }
    if (nextType_ != DT_DIR) watchFile(dirFd, path);
    return noted(calls_.fstatat(dirFd, path, status, flags), *status);
  }

 private:
  bool isLink(int folderFd, const dirent& entry) {
    if (entry.d_type != DT_UNKNOWN) return entry.d_type == DT_LNK;
    struct stat status {};
    return calls_.fstatat(folderFd, entry.d_name, &status, AT_SYMLINK_NOFOLLOW) != 0 ||
           S_ISLNK(status.st_mode);
  }

  int noted(int result, const struct stat& status) {
    if (result != 0 || (!S_ISDIR(status.st_mode) && status.st_nlink > 1)) found_ = true;
    return result;
  }

  void watchFile(int folderFd, const char* name) {
    if (found_) return;
    const std::string path = descriptorPath(folderFd) + "/" + name;
    const int watch = ::inotify_add_watch(cache_.events_.get(), path.c_str(), kWatchedFileEvents);
    if (!cache_.adoptFileWatch(path_, generation_, watch, watch < 0 && errno == ENOSPC)) {
      found_ = true;
    }
  }

  PosixCalls& calls_;
  FolderCache& cache_;
  const std::string& path_;
  const std::uint64_t generation_;
  unsigned char nextType_ = DT_UNKNOWN;
  bool found_ = false;
};

std::size_t defaultFileWatches() {
  std::ifstream limit("/proc/sys/fs/inotify/max_user_watches");
  std::size_t watches = 0;
  return limit >> watches ? watches / 2 : 4096;
}

FolderCache::FolderCache(FolderCacheLimits limits)
    : limits_(limits), events_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

FolderSnapshot FolderCache::kept(const Reached& folder, const std::string& path) {
  if (!enabled() || !isPlainPath(folder, path)) return nullptr;
  return lookup(path, {folder.status.st_dev, folder.status.st_ino});
}

FolderSnapshot FolderCache::records(PosixCalls& calls, UniqueFd readable, const Reached& folder,
                                    const std::string& path, const EntryJudge& judge,
                                    SpareThreads* spare) {
  if (!enabled() || !isPlainPath(folder, path)) {
    return readFolderSnapshot(calls, std::move(readable), path, judge, spare);
  }
  const Identity identity{folder.status.st_dev, folder.status.st_ino};
  if (auto snapshot = lookup(path, identity)) return snapshot;
  std::optional<std::uint64_t> generation;
  if (eventsSeeEveryChange(calls, path)) generation = startWatching(readable.get(), path, identity);
  if (!generation) return readFolderSnapshot(calls, std::move(readable), path, judge, spare);
  BlindSpotCheck check(calls, *this, path, *generation);
  auto snapshot = readFolderSnapshot(check, std::move(readable), path, judge);
  finishRead(path, *generation, check.found() ? nullptr : snapshot);
  return snapshot;
}

FolderSnapshot FolderCache::lookup(const std::string& path, Identity identity) {
  const std::lock_guard lock(mutex_);
  drainEvents();
  const auto found = byPath_.find(path);
  if (found == byPath_.end()) return nullptr;
  const auto entry = found->second;
  // The path names another folder now, as after a rename of a folder above it.
  if (entry->identity != identity) {
    erase(entry);
    return nullptr;
  }
  entries_.splice(entries_.begin(), entries_, entry);
  return entry->snapshot;
}

// The watch is in place before the folder is read, so a change during the read is seen.
std::optional<std::uint64_t> FolderCache::startWatching(int folderFd, const std::string& path,
                                                        Identity identity) {
  const std::lock_guard lock(mutex_);
  if (const auto found = byPath_.find(path); found != byPath_.end()) {
    if (found->second->identity == identity) {
      if (found->second->tooLarge) return std::nullopt;
      return found->second->generation;
    }
    erase(found->second);
  }
  const int watch =
      ::inotify_add_watch(events_.get(), descriptorPath(folderFd).c_str(), kWatchedEvents);
  // A folder reached by another path (a bind mount) shares that path's watch; it stays that
  // path's alone.
  if (watch < 0 || byWatch_.contains(watch)) return std::nullopt;
  const std::uint64_t generation = nextGeneration_++;
  entries_.push_front({path, watch, generation, identity, nullptr, {}});
  byPath_.emplace(path, entries_.begin());
  byWatch_.emplace(watch, entries_.begin());
  if (entries_.size() > limits_.folders) erase(std::prev(entries_.end()));
  return generation;
}

// The watch goes into the tables at once, so that an event on it during the rest of the read
// drops the entry. A watch that another entry holds already is a file that gained a name
// during the read; one past the bound is not kept either. Either way the folder is not kept.
bool FolderCache::adoptFileWatch(const std::string& path, std::uint64_t generation, int watch,
                                 bool outOfWatches) {
  const std::lock_guard lock(mutex_);
  const auto found = byPath_.find(path);
  const bool current = found != byPath_.end() && found->second->generation == generation;
  if (const auto held = byWatch_.find(watch); watch >= 0 && held != byWatch_.end()) {
    // The folder's other read under way watches the file already; another folder's watch
    // is a name that the file gained there.
    return current && held->second == found->second;
  }
  const bool full = outOfWatches || (watch >= 0 && fileWatchCount_ >= limits_.fileWatches);
  if (current && full) found->second->tooLarge = true;
  if (!current || watch < 0 || full) {
    if (watch >= 0) ::inotify_rm_watch(events_.get(), watch);
    return false;
  }
  byWatch_.emplace(watch, found->second);
  found->second->fileWatches.push_back(watch);
  ++fileWatchCount_;
  return true;
}

// A change during the read left its event queued, and the next lookup drops the snapshot;
// only an entry that was dropped and started over since must not take it.
void FolderCache::finishRead(const std::string& path, std::uint64_t generation,
                             FolderSnapshot snapshot) {
  const std::lock_guard lock(mutex_);
  const auto found = byPath_.find(path);
  if (found == byPath_.end() || found->second->generation != generation) return;
  if (snapshot) {
    keep(found->second, std::move(snapshot));
  } else if (found->second->tooLarge) {
    // An event still queued on a file watch given back here finds no entry.
    unwatchFiles(*found->second);
  } else {
    erase(found->second);
  }
}

void FolderCache::keep(Entries::iterator entry, FolderSnapshot snapshot) {
  const std::size_t count = entryCountOf(*snapshot);
  if (count > limits_.entries) return erase(entry);
  if (entry->snapshot) entryCount_ -= entryCountOf(*std::exchange(entry->snapshot, nullptr));
  entries_.splice(entries_.begin(), entries_, entry);
  entry->snapshot = std::move(snapshot);
  entryCount_ += count;
  // The entry is first, so it goes last; reading the queue meanwhile may drop it too.
  while (entryCount_ > limits_.entries) erase(std::prev(entries_.end()));
}

void FolderCache::drainEvents() {
  alignas(inotify_event) std::array<char, 16 * 1024> buffer;
  for (;;) {
    const ssize_t length = ::read(events_.get(), buffer.data(), buffer.size());
    if (length < 0 && errno == EINTR) continue;
    if (length <= 0) return;  // EAGAIN: nothing more is pending
    for (ssize_t at = 0; at < length;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
      drop(*event);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
}

void FolderCache::drop(const inotify_event& event) {
  // Events were lost: any folder may have changed.
  if (event.mask & IN_Q_OVERFLOW) return eraseAll();
  const auto found = byWatch_.find(event.wd);
  if (found != byWatch_.end()) erase(found->second, (event.mask & IN_IGNORED) ? event.wd : -1);
}

// The watches leave the tables first: reading the queue meanwhile may drop entries, this one
// among them, and no event of these watches must reach it.
void FolderCache::unwatchFiles(Entry& entry, int goneWatch) {
  const std::vector<int> watches = std::exchange(entry.fileWatches, {});
  fileWatchCount_ -= watches.size();
  for (const int watch : watches) byWatch_.erase(watch);
  std::size_t removed = 0;
  for (const int watch : watches) {
    if (watch == goneWatch) continue;
    ::inotify_rm_watch(events_.get(), watch);
    if (++removed % kWatchesRemovedBetweenReads == 0) drainEvents();
  }
}

// The entry leaves the tables before its watches go, for the same reason.
void FolderCache::erase(Entries::iterator entry, int goneWatch) {
  Entry gone = std::move(*entry);
  entries_.erase(entry);
  byPath_.erase(gone.path);
  byWatch_.erase(gone.watch);
  if (gone.snapshot) entryCount_ -= entryCountOf(*gone.snapshot);
  if (gone.watch != goneWatch) ::inotify_rm_watch(events_.get(), gone.watch);
  unwatchFiles(gone, goneWatch);
}

void FolderCache::eraseAll() {
  while (!entries_.empty()) erase(entries_.begin());
}

}  // namespace quorvel
