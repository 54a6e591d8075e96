// The zip's packed directory gives back every record and name as they went in, whatever the
// numbers (64-bit offsets and sizes, times before 1970 and at both ends of their range) and
// however the names share their beginnings, across the blocks it is held in.
#include <sys/stat.h>

#include <cstdint>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "hosts/archive/zip_directory.h"

namespace quorvel {
namespace {

struct Entry {
  ZipRecord record;
  std::string name;
};

bool operator==(const ZipRecord& a, const ZipRecord& b) {
  return std::tie(a.offset, a.compressed, a.size, a.mtime, a.crc, a.mode, a.deflated, a.zip64) ==
         std::tie(b.offset, b.compressed, b.size, b.mtime, b.crc, b.mode, b.deflated, b.zip64);
}

// Each into a record and name of its own, as a writer that goes on in a later call does.
std::vector<Entry> readBack(const ZipDirectory& directory) {
  std::vector<Entry> entries(directory.count() + 1);
  ZipDirectory::Reader reader(directory);
  for (Entry& entry : entries) {
    if (!reader.next(entry.record, entry.name)) {
      EXPECT_EQ(&entry, &entries.back());
      entries.pop_back();
      break;
    }
  }
  return entries;
}

void expectSame(const std::vector<Entry>& written, const std::vector<Entry>& read) {
  ASSERT_EQ(read.size(), written.size());
  for (std::size_t i = 0; i < written.size(); ++i) {
    EXPECT_TRUE(read[i].record == written[i].record) << i;
    EXPECT_EQ(read[i].name, written[i].name) << i;
  }
}

TEST(ZipDirectory, GivesBackEveryRecordAsItWentIn) {
  constexpr std::int64_t kEarliest = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kLatest = std::numeric_limits<std::int64_t>::max();
  constexpr std::uint64_t kMost = std::numeric_limits<std::uint64_t>::max();
  const std::vector<Entry> written = {
      {{0, 0, 0, 1'700'000'000, 0, S_IFDIR | 0755, false, false}, "top/"},
      {{40, 0, 0, 1'700'000'000, 0, S_IFREG | 0644, false, false}, "top/a"},
      {{80, 9, 7, -86'400, 0xdeadbeef, S_IFREG | 0755, true, false}, "top/ab"},
      {{200, 0, 0, kEarliest, 0, S_IFREG | 0644, false, false}, "top/b"},
      {{6'000'000'000, 5'000'000'000, 4'900'000'000, kLatest, 0xffffffff, S_IFREG | 0644, true,
        true},
       "other/\xc3\xa9t\xc3\xa9"},
      {{kMost - 1, kMost, kMost, 0, 1, S_IFREG | 0644, true, true}, ""},
      {{kMost, 0, 0, kEarliest, 0, S_IFDIR | 0755, false, false}, "top/"},
  };
  ZipDirectory directory;
  for (const Entry& entry : written) directory.append(entry.record, entry.name);
  EXPECT_EQ(directory.count(), written.size());
  expectSame(written, readBack(directory));
}

TEST(ZipDirectory, SiblingsTakeFewBytesAcrossItsBlocks) {
  std::vector<Entry> written;
  for (std::uint64_t i = 0; i < 100'000; ++i) {
    written.push_back({{i * 46, 0, 0, 1'700'000'000, 0, S_IFREG | 0644, false, false},
                       "top/folder/file" + std::to_string(i)});
  }
  ZipDirectory directory;
  for (const Entry& entry : written) directory.append(entry.record, entry.name);
  expectSame(written, readBack(directory));
  // Ten bytes of numbers and the two or three bytes that differ from the name before.
  EXPECT_LT(directory.heldBytes(), 14 * written.size());
}

}  // namespace
}  // namespace quorvel
