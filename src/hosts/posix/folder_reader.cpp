#include "hosts/posix/folder_reader.h"

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <utility>
#include <variant>

#include "component/name_order.h"
#include "hosts/posix/file_type.h"

namespace quorvel {

namespace {

// Threads beyond the reader's own. On four cores, a 1,000-entry page at one connection came
// 260-300, 400-440 and 430-490 times a second with one, two and three lent; more than were
// measured are not taken.
constexpr std::size_t kMostSpareThreads = 3;

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirStream = std::unique_ptr<DIR, DirCloser>;

DirStream openStream(PosixCalls& calls, UniqueFd folder, const std::string& folderPath) {
  DirStream stream(calls.fdopendir(folder.get()));
  if (!stream) throwFromErrno("cannot read folder", folderPath);
  folder.release();  // the stream closes it now
  return stream;
}

// readdir tells the end from a failure only through errno.
const dirent* nextEntry(PosixCalls& calls, DIR* stream, const std::string& folderPath) {
  errno = 0;
  const dirent* entry = calls.readdir(stream);
  if (entry == nullptr && errno != 0) throwFromErrno("cannot read folder", folderPath);
  return entry;
}

bool isDotOrDotDot(const char* name) {
  return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

// Stat only, of the entry itself: a FIFO or a device is never opened, a link never followed.
std::optional<struct stat> statEntry(PosixCalls& calls, int folderFd, const char* name) {
  struct stat status {};
  if (calls.fstatat(folderFd, name, &status, AT_SYMLINK_NOFOLLOW) == 0) return status;
  return std::nullopt;
}

// Made at its full size at once: grown a piece at a time, a path cost up to three allocations.
std::string childPath(const std::string& folderPath, std::string_view name) {
  const bool separated = folderPath.back() == '/';
  std::string path;
  path.reserve(folderPath.size() + !separated + name.size());
  path += folderPath;
  if (!separated) path += '/';
  path += name;
  return path;
}

// What the rule makes of one entry: a file, a folder, or nothing to list.
using JudgedEntry = std::variant<std::monostate, FileEntry, FolderEntry>;

JudgedEntry makeEntry(const std::string& folderPath, std::string name,
                      const std::optional<struct stat>& status, int attributes) {
  auto path = childPath(folderPath, name);
  std::optional<std::int64_t> modified;
  if (status) modified = status->st_mtim.tv_sec;
  if (status && S_ISDIR(status->st_mode)) {
    return FolderEntry{std::move(path), std::move(name), attributes, modified};
  }
  if (!status || !S_ISREG(status->st_mode)) attributes |= kAttrSystem;
  std::optional<std::uint64_t> size;
  if (status) size = static_cast<std::uint64_t>(status->st_size);
  auto type = describeFileType(name);
  return FileEntry{std::move(path), std::move(name), attributes, std::move(type), size, modified};
}

// The entry as the reachability rule sees it: a link as what it leads to, if at all.
JudgedEntry judgeEntry(PosixCalls& calls, int folderFd, const std::string& folderPath,
                       std::string name, unsigned char direntType, const EntryJudge& judge) {
  auto status = statEntry(calls, folderFd, name.c_str());
  int attributes = nameAttributes(name);
  const bool isLink = status ? S_ISLNK(status->st_mode) : direntType == DT_LNK;
  if (isLink) {
    const auto linked = judge.links(name);
    if (!linked) return {};
    attributes = linked->attributes;
    if (linked->target) status = linked->target;
  }
  // A second name of the page script is the page script.
  if (status && judge.unserved == FileIdentity{status->st_dev, status->st_ino}) return {};
  return makeEntry(folderPath, std::move(name), status, attributes);
}

void place(FolderRecords& records, JudgedEntry&& entry) {
  if (auto* file = std::get_if<FileEntry>(&entry)) records.files.push_back(std::move(*file));
  if (auto* folder = std::get_if<FolderEntry>(&entry)) {
    records.subfolders.push_back(std::move(*folder));
  }
}

// One readdir, then its entry judged: the calls alternate, as the folder cache's watch
// expects.
void readInTurn(PosixCalls& calls, DIR* stream, const std::string& folderPath,
                const EntryJudge& judge, FolderRecords& records) {
  while (const dirent* entry = nextEntry(calls, stream, folderPath)) {
    if (isDotOrDotDot(entry->d_name)) continue;
    place(records, judgeEntry(calls, dirfd(stream), folderPath, entry->d_name, entry->d_type,
                              judge));
  }
}

// The names of one read in one buffer: a name costs no allocation of its own until it
// becomes its record's.
class ListedNames {
 public:
  void add(const char* name, unsigned char type) {
    entries_.push_back({bytes_.size(), type});
    bytes_.append(name);
  }
  std::size_t size() const { return entries_.size(); }
  // A name ends where the next begins.
  std::string_view name(std::size_t i) const {
    const std::size_t end = i + 1 < entries_.size() ? entries_[i + 1].offset : bytes_.size();
    return std::string_view(bytes_).substr(entries_[i].offset, end - entries_[i].offset);
  }
  unsigned char type(std::size_t i) const { return entries_[i].type; }

 private:
  struct Entry {
    std::size_t offset;
    unsigned char type;
  };
  std::string bytes_;
  std::vector<Entry> entries_;
};

// A name's place in the name order (listedBefore), found faster than that comparison finds
// it: the folded names are made once, in one buffer, and the first eight folded bytes, as a
// number that orders as they do, end most comparisons without reading the buffer.
struct SortKey {
  std::uint64_t prefix;
  std::size_t offset;
  std::size_t size;
  std::size_t index;
};

std::uint64_t prefixNumber(std::string_view folded) {
  unsigned char bytes[8] = {};  // short names end in zero bytes, which no name holds
  std::memcpy(bytes, folded.data(), std::min(folded.size(), sizeof bytes));
  std::uint64_t number = 0;
  for (const unsigned char byte : bytes) number = number << 8 | byte;
  return number;
}

// The indexes of `count` names in name order. Keys are sorted, not the names.
template <typename NameOf>
std::vector<SortKey> nameOrder(std::size_t count, const NameOf& nameOf) {
  std::size_t total = 0;
  for (std::size_t i = 0; i < count; ++i) total += nameOf(i).size();
  std::string folded(total, '\0');
  std::vector<SortKey> keys;
  keys.reserve(count);
  std::size_t offset = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string_view name = nameOf(i);
    std::transform(name.begin(), name.end(), folded.begin() + static_cast<std::ptrdiff_t>(offset),
                   foldForNameOrder);
    keys.push_back({prefixNumber(std::string_view(folded).substr(offset, name.size())), offset,
                    name.size(), i});
    offset += name.size();
  }
  const auto foldedName = [&folded](const SortKey& key) {
    return std::string_view(folded).substr(key.offset, key.size);
  };
  std::sort(keys.begin(), keys.end(), [&](const SortKey& a, const SortKey& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    // char_traits<char> compares bytes as unsigned
    if (const auto order = foldedName(a).compare(foldedName(b)); order != 0) return order < 0;
    return nameOf(a.index) < nameOf(b.index);
  });
  return keys;
}

// Each entry is moved once, into its place.
template <typename Entry>
void sortByName(std::vector<Entry>& entries) {
  const auto keys = nameOrder(
      entries.size(), [&entries](std::size_t i) -> std::string_view { return entries[i].name; });
  std::vector<Entry> sorted;
  sorted.reserve(entries.size());
  for (const SortKey& key : keys) sorted.push_back(std::move(entries[key.index]));
  entries = std::move(sorted);
}

// The entries of one read, judged in runs by whichever thread takes the next run; each ends
// in its own place, so the records come out as one thread would make them.
struct SharedJudging {
  // Small enough that the threads end together, large enough that taking a run costs little.
  static constexpr std::size_t kRun = 32;

  SharedJudging(PosixCalls& calls, int folderFd, const std::string& folderPath,
                const EntryJudge& judge)
      : calls(calls), folderFd(folderFd), folderPath(folderPath), judge(judge) {}

  PosixCalls& calls;
  int folderFd;
  const std::string& folderPath;
  const EntryJudge& judge;
  ListedNames names;
  std::vector<JudgedEntry> judged;
  std::atomic<std::size_t> next = 0;
  std::mutex mutex;
  std::condition_variable finished;
  std::size_t done = 0;  // entries judged, or given up on after a failure
  std::exception_ptr failure;

  std::size_t runs() const { return (names.size() + kRun - 1) / kRun; }

  // Judges runs until none is left. A thread that comes late finds none and touches nothing
  // but this record, which it shares.
  void work() noexcept {
    for (;;) {
      const std::size_t first = next.fetch_add(kRun);
      if (first >= names.size()) return;
      const std::size_t end = std::min(first + kRun, names.size());
      std::exception_ptr caught;
      try {
        for (std::size_t i = first; i < end; ++i) {
          judged[i] = judgeEntry(calls, folderFd, folderPath, std::string(names.name(i)),
                                 names.type(i), judge);
        }
      } catch (...) {
        caught = std::current_exception();
      }
      const std::lock_guard lock(mutex);
      if (caught && !failure) failure = caught;
      done += end - first;
      if (done == names.size()) finished.notify_all();
    }
  }

  void waitForAll() {
    std::unique_lock lock(mutex);
    finished.wait(lock, [this] { return done == names.size(); });
    if (failure) std::rethrow_exception(failure);
  }
};

// Every name first, then their stats and judgements in runs, on this thread and on those
// the server can spare: a lookup takes microseconds, so a large folder is read several times
// faster by a server that has nothing else to do. This thread puts the names in order while
// the others begin, and the records come out sorted.
void readShared(PosixCalls& calls, DIR* stream, const std::string& folderPath,
                const EntryJudge& judge, SpareThreads& spare, FolderRecords& records) {
  auto shared = std::make_shared<SharedJudging>(calls, dirfd(stream), folderPath, judge);
  while (const dirent* entry = nextEntry(calls, stream, folderPath)) {
    if (!isDotOrDotDot(entry->d_name)) shared->names.add(entry->d_name, entry->d_type);
  }
  shared->judged.resize(shared->names.size());
  records.files.reserve(shared->names.size());
  if (shared->runs() > 1) {
    try {
      spare.lend(static_cast<int>(std::min(shared->runs() - 1, kMostSpareThreads)),
                 [shared] { shared->work(); });
    } catch (const std::bad_alloc&) {
      // Fewer threads help, or none; those lent already must be waited for all the same.
    }
  }
  // The lent threads use this frame's stream and judge: they are waited for even when the
  // names cannot be put in order.
  std::vector<SortKey> keys;
  std::exception_ptr unordered;
  try {
    keys = nameOrder(shared->names.size(),
                     [&names = shared->names](std::size_t i) { return names.name(i); });
  } catch (...) {
    unordered = std::current_exception();
  }
  shared->work();
  shared->waitForAll();
  if (unordered) std::rethrow_exception(unordered);
  for (const SortKey& key : keys) place(records, std::move(shared->judged[key.index]));
}

}  // namespace

FolderRecords readFolderRecords(PosixCalls& calls, UniqueFd folder, const std::string& folderPath,
                                const EntryJudge& judge, SpareThreads* spare) {
  const auto stream = openStream(calls, std::move(folder), folderPath);
  FolderRecords records;
  if (spare) {
    readShared(calls, stream.get(), folderPath, judge, *spare, records);
  } else {
    readInTurn(calls, stream.get(), folderPath, judge, records);
    sortByName(records.files);
    sortByName(records.subfolders);
  }
  return records;
}

FolderSnapshot readFolderSnapshot(PosixCalls& calls, UniqueFd folder, const std::string& path,
                                  const EntryJudge& judge, SpareThreads* spare) {
  return std::make_shared<const FolderRecords>(
      readFolderRecords(calls, std::move(folder), path, judge, spare));
}

}  // namespace quorvel
