#include "host/support/latin1.h"

namespace quorvel {
namespace {

// Length of the UTF-8 sequence at text[i] and its code point; 0 when it is not valid.
std::size_t decodeUtf8(std::string_view text, std::size_t i, char32_t& cp) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char lead = byte(i);
  std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
  if (length == 0 || lead > 0xF4 || i + length > text.size()) return 0;
  cp = lead & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  bool overlong = cp < kSmallest[length];
  bool surrogate = cp >= 0xD800 && cp <= 0xDFFF;
  return overlong || surrogate || cp > 0x10FFFF ? 0 : length;
}

// XML 1.0 forbids these characters even as references: C0 controls other than tab, line
// feed and carriage return, U+FFFE and U+FFFF. A file name may hold them.
bool isForbiddenInXml(char32_t cp) {
  return (cp < 0x20 && cp != '\t' && cp != '\n' && cp != '\r') || cp == 0xFFFE || cp == 0xFFFF;
}

constexpr std::string_view kReplacement = "&#65533;";

}  // namespace

std::string toLatin1(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    char32_t cp = c;
    std::size_t length = c < 0x80 ? 1 : decodeUtf8(utf8, i, cp);
    if (length == 0) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    if (isForbiddenInXml(cp)) {
      out += kReplacement;
    } else if (cp <= 0xFF) {
      out += static_cast<char>(cp);
    } else {
      out += "&#" + std::to_string(static_cast<unsigned long>(cp)) + ";";
    }
    i += length;
  }
  return out;
}

}  // namespace quorvel
