#include "hosts/posix/folder_reader.h"

#include <fcntl.h>

#include <algorithm>
#include <cstddef>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

#include "hosts/posix/file_type.h"

namespace quorvel {

namespace {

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

std::string childPath(const std::string& folderPath, std::string_view name) {
  std::string path = folderPath;
  if (path.back() != '/') path += '/';
  path += name;
  return path;
}

void addEntry(FolderRecords& records, const std::string& folderPath, std::string name,
              const std::optional<struct stat>& status, int attributes) {
  auto path = childPath(folderPath, name);
  std::optional<std::int64_t> modified;
  if (status) modified = status->st_mtim.tv_sec;
  if (status && S_ISDIR(status->st_mode)) {
    records.subfolders.push_back({std::move(path), std::move(name), attributes, modified});
    return;
  }
  if (!status || !S_ISREG(status->st_mode)) attributes |= kAttrSystem;
  std::optional<std::uint64_t> size;
  if (status) size = static_cast<std::uint64_t>(status->st_size);
  auto type = describeFileType(name);
  records.files.push_back(
      {std::move(path), std::move(name), attributes, std::move(type), size, modified});
}

// Adds the entry as the reachability rule sees it: a link as what it leads to, if at all.
void addJudgedEntry(FolderRecords& records, const std::string& folderPath, const dirent& entry,
                    std::optional<struct stat> status, const EntryJudge& judge) {
  int attributes = nameAttributes(entry.d_name);
  const bool isLink = status ? S_ISLNK(status->st_mode) : entry.d_type == DT_LNK;
  if (isLink) {
    const auto linked = judge.links(entry.d_name);
    if (!linked) return;
    attributes = linked->attributes;
    if (linked->target) status = linked->target;
  }
  // A second name of the page script is the page script.
  if (status && judge.unserved == FileIdentity{status->st_dev, status->st_ino}) return;
  addEntry(records, folderPath, entry.d_name, status, attributes);
}

char foldAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// A name's place in the order a person expects: its bytes with ASCII letters lower-cased,
// then, between names that fold alike, its plain bytes. The folded names are made once, in
// one buffer; the first eight folded bytes, as a number that orders as they do, end most
// comparisons without reading the buffer.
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

// Sorts keys, not the entries, which are moved once each into their places.
template <typename Entry>
void sortByName(std::vector<Entry>& entries) {
  std::size_t total = 0;
  for (const Entry& entry : entries) total += entry.name.size();
  std::string folded(total, '\0');
  std::vector<SortKey> keys;
  keys.reserve(entries.size());
  std::size_t offset = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::string& name = entries[i].name;
    std::transform(name.begin(), name.end(), folded.begin() + static_cast<std::ptrdiff_t>(offset),
                   foldAscii);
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
    return entries[a.index].name < entries[b.index].name;
  });
  std::vector<Entry> sorted;
  sorted.reserve(entries.size());
  for (const SortKey& key : keys) sorted.push_back(std::move(entries[key.index]));
  entries = std::move(sorted);
}

}  // namespace

FolderRecords readFolderRecords(PosixCalls& calls, UniqueFd folder, const std::string& folderPath,
                                const EntryJudge& judge) {
  const auto stream = openStream(calls, std::move(folder), folderPath);
  FolderRecords records;
  while (const dirent* entry = nextEntry(calls, stream.get(), folderPath)) {
    if (isDotOrDotDot(entry->d_name)) continue;
    const auto status = statEntry(calls, dirfd(stream.get()), entry->d_name);
    addJudgedEntry(records, folderPath, *entry, status, judge);
  }
  sortByName(records.files);
  sortByName(records.subfolders);
  return records;
}

}  // namespace quorvel
