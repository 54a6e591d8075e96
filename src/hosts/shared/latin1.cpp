#include "hosts/shared/latin1.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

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

// The high bit of each of the eight bytes that is below 0x20 or above 0x7F. A borrow only
// reaches the bytes above one that is below 0x20, so the lowest byte flagged is exact where
// the first byte is the lowest; elsewhere a plain byte may be flagged, which the caller's
// byte check then steps over.
std::uint64_t flaggedBytes(const char* bytes) {
  constexpr std::uint64_t kOnes = 0x0101010101010101, kHighBits = 0x8080808080808080;
  std::uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  return (((word - kOnes * 0x20) & ~word) | word) & kHighBits;
}

std::size_t firstFlagged(std::uint64_t flagged) {
  if constexpr (std::endian::native == std::endian::little) return std::countr_zero(flagged) / 8;
  return std::countl_zero(flagged) / 8;
}

// Where the run of plain bytes from i ends: 32 bytes at a time, then the word that holds
// the first flagged byte; a line break or a tab is stepped over straight to the next byte,
// so that a page's line ends cost no walk byte by byte.
std::size_t plainRunEnd(std::string_view text, std::size_t i) {
  const char* const bytes = text.data();
  auto flaggedAt = [bytes](std::size_t at) { return flaggedBytes(bytes + at); };
  while (i + 32 <= text.size()) {
    if ((flaggedAt(i) | flaggedAt(i + 8) | flaggedAt(i + 16) | flaggedAt(i + 24)) == 0) {
      i += 32;
      continue;
    }
    std::uint64_t flagged;
    while ((flagged = flaggedAt(i)) == 0) i += 8;  // one of the four words is flagged
    i += firstFlagged(flagged);
    if (!isPlain(static_cast<unsigned char>(bytes[i]))) return i;
    ++i;
  }
  while (i < text.size() && isPlain(static_cast<unsigned char>(bytes[i]))) ++i;
  return i;
}

// A character that is not plain: the bytes it takes and what it becomes.
struct Converted {
  std::size_t taken = 1;
  std::size_t size = 0;
  char bytes[12];  // "&#1114111;" at the most
};

Converted convertedAt(std::string_view text, std::size_t i) {
  const auto c = static_cast<unsigned char>(text[i]);
  Converted converted;
  char32_t cp = c;
  const std::size_t length = c < 0x80 ? 1 : decodeUtf8(text, i, cp);
  if (length == 0) cp = c;  // not UTF-8: the byte is kept as it is
  converted.taken = std::max<std::size_t>(length, 1);
  if (length != 0 && isForbiddenInXml(cp)) {
    converted.size = kReplacement.size();
    std::memcpy(converted.bytes, kReplacement.data(), kReplacement.size());
  } else if (cp <= 0xFF) {
    converted.size = 1;
    converted.bytes[0] = static_cast<char>(cp);
  } else {
    converted.bytes[0] = '&';
    converted.bytes[1] = '#';
    char* end = std::to_chars(converted.bytes + 2, std::end(converted.bytes) - 1,
                              static_cast<std::uint32_t>(cp)).ptr;
    *end++ = ';';
    converted.size = static_cast<std::size_t>(end - converted.bytes);
  }
  return converted;
}

// Appends the text from text[i], which is not plain, converted.
void appendConverted(std::string& out, std::string_view text, std::size_t i) {
  while (i < text.size()) {
    const Converted converted = convertedAt(text, i);
    out.append(converted.bytes, converted.size);
    const std::size_t end = plainRunEnd(text, i + converted.taken);
    out.append(text.substr(i + converted.taken, end - i - converted.taken));
    i = end;
  }
}

}  // namespace

std::string toLatin1(std::string_view utf8) {
  const std::size_t plain = plainRunEnd(utf8, 0);
  std::string out;
  out.reserve(utf8.size());
  out.append(utf8.substr(0, plain));
  appendConverted(out, utf8, plain);
  return out;
}

// Only the text from the first byte that changes is rewritten, in place while it shrinks or
// keeps its length (U+0080 to U+00FF take two bytes in UTF-8, one here); from the first
// character whose reference would overtake what is still to be read, into a new string.
void convertToLatin1(std::string& text) {
  std::size_t read = plainRunEnd(text, 0);
  char* const start = text.data();
  char* written = start + read;
  while (read < text.size()) {
    const Converted converted = convertedAt(text, read);
    if (written + converted.size > start + read + converted.taken) {
      std::string grown;
      grown.reserve(text.size() + text.size() / 4);
      grown.append(start, written);
      appendConverted(grown, text, read);
      text = std::move(grown);
      return;
    }
    written = std::copy_n(converted.bytes, converted.size, written);
    const std::size_t end = plainRunEnd(text, read + converted.taken);
    const char* const run = start + read + converted.taken;
    if (written != run) std::memmove(written, run, static_cast<std::size_t>(start + end - run));
    written += start + end - run;
    read = end;
  }
  text.resize(static_cast<std::size_t>(written - start));
}

}  // namespace quorvel
