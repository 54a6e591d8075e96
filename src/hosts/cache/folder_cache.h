#pragma once

#include <sys/inotify.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "hosts/posix/folder_reader.h"
#include "hosts/posix/kept_folders.h"
#include "hosts/posix/posix_calls.h"
#include "hosts/posix/reachability.h"

namespace quorvel {

// Half the inotify watches the system allows a user, so that other programs keep the rest.
std::size_t defaultFileWatches();

struct FolderCacheLimits {
  // Each cached folder holds one inotify watch.
  std::size_t folders = 1024;
  // Files and subfolders over all snapshots, a few hundred bytes each.
  std::size_t entries = 1'000'000;
  // Each file of a cached folder holds one watch too; a folder whose files would pass the
  // bound is read fresh each time.
  std::size_t fileWatches = defaultFileWatches();
};

// Folder records for a long-lived process, never stale: each cached folder and each of its
// files is watched with inotify, and any event on them drops its snapshot. The watch on a
// file sees what the folder's misses: a second name made for it elsewhere, and writes
// through that name. Pending events are read at the start of every lookup, so a change that
// finished before a lookup began is in its answer. Folders whose changes the watches would
// miss are read fresh each time: one reached through a symbolic link or by an unusual
// spelling, one on a network or pseudo file system, one that holds a symbolic link or a file
// with more than one name, one with more files than watches are left. The last keeps only
// its own watch, so that its files are not watched again on every read; a change to it lets
// the next read try again. Safe from any thread.
// One field is not kept fresh: a subfolder's modification time, which changes with the
// subfolder's own entries, unseen by the watch on the folder above. A listing that shows it
// (the JSON listing) reads its folder without the cache.
// Without inotify, every folder is read fresh.
class FolderCache final : public KeptFolders {
 public:
  explicit FolderCache(FolderCacheLimits limits = {});
  FolderCache(const FolderCache&) = delete;
  FolderCache& operator=(const FolderCache&) = delete;

  bool enabled() const { return events_.valid(); }

  // The snapshot of the folder that `path` reached, when one is kept and nothing changed
  // since it was read; else null.
  FolderSnapshot kept(const Reached& folder, const std::string& path) override;

  // The records of the folder that `path` reached, open for reading as `readable`: the
  // snapshot when nothing changed since it was read, else a read now. A folder that will not
  // be kept is read with what `spare` lends, as without the cache; one that may be kept is
  // read on this thread alone, in the order the watch's check expects.
  FolderSnapshot records(PosixCalls& calls, UniqueFd readable, const Reached& folder,
                         const std::string& path, const EntryJudge& judge,
                         SpareThreads* spare) override;

 private:
  using Identity = FileIdentity;
  struct Entry {
    std::string path;
    int watch;
    std::uint64_t generation;  // tells a read's own entry from a later one for the path
    Identity identity;
    FolderSnapshot snapshot;   // null while the first read since the watch is under way
    std::vector<int> fileWatches;
    // The last read had more files than watches were left: read fresh, its files unwatched,
    // until the folder itself changes.
    bool tooLarge = false;
  };
  using Entries = std::list<Entry>;  // most recently used first

  FolderSnapshot lookup(const std::string& path, Identity identity);
  std::optional<std::uint64_t> startWatching(int folderFd, const std::string& path,
                                             Identity identity);
  class BlindSpotCheck;

  // watch < 0: it could not be added; outOfWatches: for want of watches.
  bool adoptFileWatch(const std::string& path, std::uint64_t generation, int watch,
                      bool outOfWatches);
  void finishRead(const std::string& path, std::uint64_t generation, FolderSnapshot snapshot);
  void keep(Entries::iterator entry, FolderSnapshot snapshot);
  void drainEvents();
  void drop(const inotify_event& event);
  // goneWatch: a watch that the kernel already removed.
  void unwatchFiles(Entry& entry, int goneWatch = -1);
  void erase(Entries::iterator entry, int goneWatch = -1);
  void eraseAll();

  const FolderCacheLimits limits_;
  UniqueFd events_;
  std::mutex mutex_;
  Entries entries_;
  std::unordered_map<std::string, Entries::iterator> byPath_;
  std::unordered_map<int, Entries::iterator> byWatch_;
  std::size_t entryCount_ = 0;
  std::size_t fileWatchCount_ = 0;
  std::uint64_t nextGeneration_ = 0;
};

}  // namespace quorvel
