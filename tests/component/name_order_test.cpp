#include "component/name_order.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace quorvel {
namespace {

std::string shown(std::string_view name) { return ::testing::PrintToString(std::string(name)); }

// Each pair in the order of a listing: the first name comes before the second, never after.
struct Pair {
  std::string_view first, second;
};

const Pair kPairs[] = {
    // Letter case aside, and between names that fold alike by their bytes, capitals first.
    {"a", "B"},
    {"B", "c"},
    {"Alpha", "alpha"},
    {"ALPHA", "Alpha"},
    {"a.TXT", "a.txt"},
    // Folded before compared: the bytes between the capitals and the small letters.
    {"[", "Z"},
    {"_", "A"},
    {"_x", "a"},
    {"`", "A"},
    {"@", "a"},
    {"Z", "{"},
    {"~", "\x7F"},
    // Digits as characters, not as numbers.
    {" ", "0"},
    {"0", "A"},
    {"10", "9"},
    {"file10", "file2"},
    {"file 2", "file-1"},
    // A name before the longer names it begins, whatever their case.
    {"", "a"},
    {"", "\x01"},
    {"a", "a.txt"},
    {"abc", "ABCD"},
    {"report-2024", "report-2024-A.txt"},
    // Past the first eight bytes as in them.
    {"report-2024-a.txt", "Report-2024-b.txt"},
    {"report-2024-A.txt", "report-2024-a.txt"},
    {"abcdefgh", "ABCDEFGHI"},
    // Bytes as unsigned numbers: every byte of UTF-8 after ASCII; no accent or case of it folded.
    {"\x7F", "\x80"},
    {"z", "\xC3\x84"},
    {"f", "\xC3\xA9"},
    {"\xC3\x84", "\xC3\xA4"},
    {"\xC3\x84" "b", "\xC3\xA4" "a"},
    {"caff", "caf\xC3\xA9"},
    {"\xCE\xB1", "\xE6\x97\xA5"},
    {"\xE6\x97\xA5", "\xF0\x9F\x98\x80"},
    // Bytes that are not UTF-8 by the same rule.
    {"\x80", "\xC3\x84"},
    {"\xC3", "\xC3\x84"},
    {"\xF4\x8F\xBF\xBF", "\xFF"},
    {"a\xFF", "b"},
    {"a\x80", "A\xFF"},
    {"\x01", "\x1F"},
};

TEST(NameOrder, EachPairInItsOrder) {
  for (const Pair& pair : kPairs) {
    EXPECT_TRUE(listedBefore(pair.first, pair.second))
        << shown(pair.first) << " before " << shown(pair.second);
    EXPECT_FALSE(listedBefore(pair.second, pair.first))
        << shown(pair.second) << " not before " << shown(pair.first);
  }
}

// A sort relies on a strict order: no name before itself, no two names tied, and the order
// carried through, over every name above.
TEST(NameOrder, IsAStrictTotalOrder) {
  std::vector<std::string_view> names;
  for (const Pair& pair : kPairs) names.insert(names.end(), {pair.first, pair.second});
  for (const std::string_view a : names) {
    EXPECT_FALSE(listedBefore(a, a)) << shown(a);
    for (const std::string_view b : names) {
      if (a != b) {
        EXPECT_NE(listedBefore(a, b), listedBefore(b, a)) << shown(a) << shown(b);
      }
      for (const std::string_view c : names) {
        if (listedBefore(a, b) && listedBefore(b, c)) {
          EXPECT_TRUE(listedBefore(a, c)) << shown(a) << shown(b) << shown(c);
        }
      }
    }
  }
}

}  // namespace
}  // namespace quorvel
