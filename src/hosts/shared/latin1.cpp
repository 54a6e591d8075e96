#include "hosts/shared/latin1.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>

#include "core/text.h"

namespace quorvel {
namespace {

// XML 1.0 forbids these characters even as references: C0 controls other than tab, line
// feed and carriage return, U+FFFE and U+FFFF. A file name may hold them.
bool isForbiddenInXml(char32_t cp) {
  return (cp < 0x20 && cp != '\t' && cp != '\n' && cp != '\r') || cp == 0xFFFE || cp == 0xFFFF;
}

constexpr std::string_view kReplacement = "&#65533;";

// Printable ASCII, tab and line breaks: the bulk of a page, copied through in runs.
bool isPlain(unsigned char c) {
  return (c >= 0x20 && c < 0x80) || c == '\t' || c == '\n' || c == '\r';
}

// True when none of the eight bytes is below 0x20 or above 0x7F; a borrow between bytes can
// only make it false, never true.
bool isPrintableAsciiWord(const char* bytes) {
  constexpr std::uint64_t kOnes = 0x0101010101010101, kHighBits = 0x8080808080808080;
  std::uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  return (((word - kOnes * 0x20) | word) & kHighBits) == 0;
}

// Where the run of plain bytes from i ends: checked a word at a time, then byte by byte
// through a word that holds a line break.
std::size_t plainRunEnd(std::string_view text, std::size_t i) {
  for (;;) {
    while (i + 8 <= text.size() && isPrintableAsciiWord(text.data() + i)) i += 8;
    const std::size_t stop = std::min(i + 8, text.size());
    while (i < stop && isPlain(static_cast<unsigned char>(text[i]))) ++i;
    if (i < stop || i == text.size()) return i;
  }
}

// Writes the character at text[i], which is not plain; returns the bytes it took.
std::size_t appendCharacter(std::string& out, std::string_view text, std::size_t i) {
  unsigned char c = static_cast<unsigned char>(text[i]);
  char32_t cp = c;
  std::size_t length = c < 0x80 ? 1 : decodeUtf8(text, i, cp);
  if (length == 0) {
    out += static_cast<char>(c);
    return 1;
  }
  if (isForbiddenInXml(cp)) {
    out += kReplacement;
  } else if (cp <= 0xFF) {
    out += static_cast<char>(cp);
  } else {
    char reference[16] = {'&', '#'};  // "&#1114111;" at the most
    char* end = std::to_chars(reference + 2, reference + sizeof reference - 1,
                              static_cast<std::uint32_t>(cp)).ptr;
    *end++ = ';';
    out.append(reference, end);
  }
  return length;
}

}  // namespace

std::string toLatin1(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    const std::size_t end = plainRunEnd(utf8, i);
    out.append(utf8.substr(i, end - i));
    i = end < utf8.size() ? end + appendCharacter(out, utf8, end) : end;
  }
  return out;
}

void convertToLatin1(std::string& text) {
  if (plainRunEnd(text, 0) != text.size()) text = toLatin1(text);
}

}  // namespace quorvel
