#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decoding.h"
#include "hosts/coding/content_coding.h"
#include "hosts/coding/entity_tags.h"

namespace quorvel::test {
namespace {

std::string joinedPieces(const std::vector<std::string>& pieces) {
  std::string text;
  for (const std::string& piece : pieces) text += piece;
  return text;
}

TEST(ContentCodingTest, TheCodingTheClientWeighsHighestBrFirstOnATie) {
  const struct {
    std::optional<std::string> header;
    Coding chosen;
  } cases[] = {
      {std::nullopt, Coding::identity},
      {"", Coding::identity},
      {"gzip", Coding::gzip},
      {"gzip, deflate, br", Coding::br},
      {"GZIP", Coding::gzip},
      {"br;q=0.5, gzip", Coding::gzip},
      {"br;q=0.5, gzip;q=0.4", Coding::br},
      {"gzip;q=1.000, br;q=0.999", Coding::gzip},
      {"gzip ; q=0.3 , identity;q=0.2", Coding::gzip},
      {"deflate", Coding::identity},
      {"*", Coding::br},
      {"*;q=0.5, br;q=0", Coding::gzip},
      {"gzip;q=0", Coding::identity},
      {"identity;q=0, gzip;q=0", Coding::identity},  // nothing left: sent as it is
      {"identity", Coding::identity},
      {"identity, gzip;q=0.5", Coding::identity},
      {"gzip;q=2", Coding::identity},  // malformed: as without the header
      {"gzip;q=abc", Coding::identity},
      {"gzip;q=0.1234", Coding::identity},
      {"gzip;level=1", Coding::identity},
  };
  for (const auto& [header, chosen] : cases) {
    SCOPED_TRACE(header.value_or("(none)"));
    EXPECT_EQ(chooseCoding(header), chosen);
  }
}

TEST(ContentCodingTest, EveryCodingDecodesToTheBytesInWhateverPiecesTheyCame) {
  std::string large;
  for (int i = 0; i < 30000; ++i) large += "<a href=\"f" + std::to_string(i * 7919 % 100003) + "\">\r\n";
  const std::vector<std::vector<std::string>> inputs = {
      {}, {"x"}, {std::string("\0\xff\x80\r\n", 5)}, {large.substr(0, 100000), "", large.substr(100000)}};
  for (const Coding coding : kCodings) {
    for (const std::vector<std::string>& pieces : inputs) {
      const std::string original = joinedPieces(pieces);
      SCOPED_TRACE(std::string(codingName(coding)) + ", " + std::to_string(original.size()));
      const std::vector<std::string_view> views(pieces.begin(), pieces.end());
      const std::vector<std::string> coded = encoded(views, coding);
      EXPECT_EQ(decodedBody(joinedPieces(coded), codingName(coding)), original);
      if (coding == Coding::identity) continue;
      for (const std::string& piece : coded) EXPECT_FALSE(piece.empty());
      if (original.size() == large.size()) {
        EXPECT_LT(joinedPieces(coded).size(), original.size() / 4);
      }
    }
  }
}

TEST(EntityTagTest, TheDigestOfTheBytesNamesThemInAnyPieces) {
  const std::string_view abc[] = {"abc"};
  const std::string_view split[] = {"a", "", "bc"};
  // The first 128 bits of SHA-256("abc").
  EXPECT_EQ(contentDigest(abc), "ba7816bf8f01cfea414140de5dae2223");
  EXPECT_EQ(contentDigest(split), contentDigest(abc));
  const std::string_view abd[] = {"abd"};
  EXPECT_NE(contentDigest(abd), contentDigest(abc));
}

TEST(EntityTagTest, EachCodingHasATagOfItsOwn) {
  const std::string digest = "ba7816bf8f01cfea414140de5dae2223";
  EXPECT_EQ(entityTag(digest, Coding::identity), "\"" + digest + "\"");
  const std::string gzip = entityTag(digest, Coding::gzip), br = entityTag(digest, Coding::br);
  for (const std::string& tag : {gzip, br}) {
    EXPECT_EQ(tag.size(), 34u) << tag;
    EXPECT_TRUE(tag.starts_with('"') && tag.ends_with('"')) << tag;
  }
  EXPECT_NE(gzip, br);
  EXPECT_NE(gzip, entityTag(digest, Coding::identity));
  EXPECT_EQ(entityTag(digest, Coding::gzip), gzip);
}

TEST(EntityTagTest, ListsMatchByTheirComparison) {
  const std::string_view tag = "\"abc\"";
  const struct {
    std::string_view list;
    bool weak, strong;
  } cases[] = {
      {"\"abc\"", true, true},
      {"W/\"abc\"", true, false},
      {"\"x\", \"abc\"", true, true},
      {" , \"x\" ,\t\"abc\" ", true, true},
      {"*", true, true},
      {"\"abd\"", false, false},
      {"abc", false, false},
      {"\"abc\" junk", false, false},
      {"\"abc", false, false},
      {"", false, false},
  };
  for (const auto& [list, weak, strong] : cases) {
    SCOPED_TRACE(list);
    EXPECT_EQ(tagListMatches(list, tag, Comparison::weak), weak);
    EXPECT_EQ(tagListMatches(list, tag, Comparison::strong), strong);
  }
}

}  // namespace
}  // namespace quorvel::test
