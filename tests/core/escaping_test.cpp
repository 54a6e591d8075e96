#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/escaping.h"
#include "every_place.h"

namespace quorvel {
namespace {

TEST(Encoding, QueryValuesPathsAndMarkup) {
  EXPECT_EQ(urlEncode("/docs/a b+c%\"<>é"), "%2Fdocs%2Fa+b%2Bc%25%22%3C%3E%C3%A9");
  EXPECT_EQ(urlDecode(urlEncode("/docs/a b+c%\"<>é")), "/docs/a b+c%\"<>é");
  EXPECT_EQ(urlDecode("%zz%4"), "%zz%4");
  EXPECT_EQ(encodeUrlPath("/docs/100% done.txt"), "/docs/100%25%20done.txt");
  EXPECT_EQ(encodeUrlPath("C#/what?.txt"), "C%23/what%3F.txt");
  EXPECT_EQ(encodeUrlPath("na\xC3\xAFve-1_2.~"), "na%C3%AFve-1_2.~");
  EXPECT_EQ(escapeMarkup("<a href=\"x\">&amp;</a>'"), "&lt;a href=&quot;x&quot;&gt;&amp;amp;&lt;/a&gt;'");
}

// Every byte, alone and in a run of its own, is kept or written as %XX with capitals; the
// runs show that a byte's form does not spill into the next one.
TEST(Encoding, UrlPathWritesEachByteAsItselfOrEscaped) {
  constexpr std::string_view kept =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~/";
  for (int value = 0; value < 256; ++value) {
    const char c = static_cast<char>(value);
    char hex[4];
    std::snprintf(hex, sizeof hex, "%%%02X", value);
    const std::string one = kept.find(c) != std::string_view::npos ? std::string(1, c) : hex;
    EXPECT_EQ(encodeUrlPath(std::string(1, c)), one) << value;
    EXPECT_EQ(encodeUrlPath("a" + std::string(3, c) + "b"), "a" + one + one + one + "b") << value;
  }
  std::string out = "x";
  appendUrlPath(out, "caf\xC3\xA9 menu (2).pdf");
  EXPECT_EQ(out, "xcaf%C3%A9%20menu%20%282%29.pdf");
}

TEST(Encoding, TargetsAsUriTextEncodeOnlyTheBytesAUriNeverHolds) {
  const test::Encoded cases[] = {
      {"/files/a%20b.txt?f=/docs&x=1", "/files/a%20b.txt?f=/docs&x=1"},
      {"/a#b", "/a%23b"},
      {"/a-z_0.9~!$'()*+,;=:@[]", "/a-z_0.9~!$'()*+,;=:@[]"},
      {"/caf\xC3\xA9 x", "/caf%C3%A9%20x"},
      {"<>\"\\^`{|}", "%3C%3E%22%5C%5E%60%7B%7C%7D"},
      {std::string("\x01\x1F\x7F\x80\xFF\0", 6), "%01%1F%7F%80%FF%00"},
  };
  for (const auto& [target, text] : cases) EXPECT_EQ(asUriText(target), text) << target;
}

// Markup is read eight bytes at a time: each character that takes an entity, at every place
// in and around a word and next to bytes that differ from it in one bit, is written as one.
TEST(Encoding, MarkupEntitiesAtEveryPlaceOfAWord) {
  const test::Encoded cases[] = {{"&", "&amp;"}, {"<", "&lt;"}, {">", "&gt;"}, {"\"", "&quot;"},
                                 {"'", "'"},     {"%", "%"},    {"=", "="},    {"?", "?"},
                                 {"\x7F", "\x7F"}, {"\xA6", "\xA6"}};
  const test::Encoded afters[] = {{"", ""},
                                  {"b", "b"},
                                  {"bbbbbbbbb", "bbbbbbbbb"},
                                  {"&", "&amp;"},
                                  {"\xC3\xA9'<x", "\xC3\xA9'&lt;x"}};
  test::atEveryPlace(cases, afters, 17, [](const std::string& text, const std::string& markup) {
    EXPECT_EQ(escapeMarkup(text), markup) << text;
  });
}

TEST(Encoding, JsonStringsOfAnyName) {
  struct Case {
    std::string_view text, json;
  };
  const Case cases[] = {
      {"plain name.txt", "\"plain name.txt\""},
      {"a \"quote\" and a \\", "\"a \\\"quote\\\" and a \\\\\""},
      {std::string_view("nul\0tab\tlf\nus\x1f del\x7f", 19),
       "\"nul\\u0000tab\\u0009lf\\u000Aus\\u001F del\x7f\""},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xF0\x9F\x98\x80\""},
      // One U+FFFD for each byte that starts nothing, or for the start of a sequence cut short.
      {"\xFF\xFE", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"caf\xE9", "\"caf\xEF\xBF\xBD\""},
      {"x\xE6\x97", "\"x\xEF\xBF\xBD\""},
      {"\xE6\x97y", "\"\xEF\xBF\xBDy\""},
      {"\xC0\xAE", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},          // overlong
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // surrogate
      {"\xF4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const Case& c : cases) {
    std::string out;
    appendJsonString(out, c.text);
    EXPECT_EQ(out, c.json) << c.text;
  }
}

TEST(Encoding, NamesMadeValidUtf8) {
  const test::Encoded cases[] = {
      {"plain name.txt", "plain name.txt"},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {"bad\xFFname", "bad\xEF\xBF\xBDname"},
      {"x\xE6\x97", "x\xEF\xBF\xBD"},                                 // cut short: one U+FFFD
      {"\xC0\xAE", "\xEF\xBF\xBD\xEF\xBF\xBD"},                        // overlong
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},           // surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // past U+10FFFF
  };
  for (const auto& [text, valid] : cases) {
    EXPECT_EQ(withValidUtf8(text), valid) << text;
    EXPECT_EQ(isValidUtf8(text), text == valid) << text;
  }
}

TEST(Encoding, XmlTextOfAnyName) {
  const test::Encoded cases[] = {
      {"plain name.txt", "plain name.txt"},
      {"a&b <c> \"d\" 'e'", "a&amp;b &lt;c&gt; &quot;d&quot; 'e'"},
      {"tab\tlf\ncr\r", "tab\tlf\ncr&#13;"},
      // Controls that XML 1.0 cannot hold, not even as references, and U+FFFE, U+FFFF.
      {std::string("nul\0us\x1f del\x7f", 12), "nul\xEF\xBF\xBDus\xEF\xBF\xBD del\x7f"},
      {"\xEF\xBF\xBE\xEF\xBF\xBF\xEF\xBF\xBD", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {"bad\xFFname", "bad\xEF\xBF\xBDname"},
      {"x\xE6\x97", "x\xEF\xBF\xBD"},
  };
  for (const auto& [text, xml] : cases) {
    std::string out = "<";
    appendXmlText(out, text);
    EXPECT_EQ(out, "<" + std::string(xml)) << text;
  }
}

}  // namespace
}  // namespace quorvel
