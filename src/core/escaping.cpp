#include "core/escaping.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "core/text.h"

namespace quorvel {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

constexpr bool isAlnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Characters a URL path carries as they are: RFC 3986 unreserved, plus the separator.
constexpr bool isPathSafe(unsigned char c) {
  return isAlnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
}

// Characters a URI holds as they are: every printable ASCII one but those RFC 3986 never
// allows and "#", which would begin a fragment.
constexpr bool isUriSafe(unsigned char c) {
  return c > 0x20 && c < 0x7F && std::string_view(" #<>\"\\^`{|}").find(static_cast<char>(c)) ==
                                     std::string_view::npos;
}

constexpr bool isMarkupSafe(unsigned char c) {
  return c != '&' && c != '<' && c != '>' && c != '"';
}

// Which bytes an encoding keeps, looked up rather than tested: it is asked for every byte.
using ByteSet = std::array<bool, 256>;

constexpr ByteSet byteSet(bool (*keeps)(unsigned char)) {
  ByteSet set{};
  for (std::size_t c = 0; c < set.size(); ++c) set[c] = keeps(static_cast<unsigned char>(c));
  return set;
}

constexpr ByteSet kAlnum = byteSet(isAlnum);
constexpr ByteSet kPathSafe = byteSet(isPathSafe);
constexpr ByteSet kMarkupSafe = byteSet(isMarkupSafe);
constexpr ByteSet kUriSafe = byteSet(isUriSafe);

// Each byte as a URL path writes it, itself or "%XX", so that a name written byte by byte
// takes no branch: a name with spaces or UTF-8 alternates between the two forms.
struct PathByte {
  char bytes[kUrlPathGrowth];
  unsigned char size;
};

constexpr std::array<PathByte, 256> pathBytes() {
  std::array<PathByte, 256> table{};
  for (std::size_t c = 0; c < table.size(); ++c) {
    if (kPathSafe[c]) {
      table[c] = {{static_cast<char>(c), 0, 0}, 1};
    } else {
      table[c] = {{'%', kHex[c >> 4], kHex[c & 15]}, 3};
    }
  }
  return table;
}

constexpr std::array<PathByte, 256> kPathBytes = pathBytes();

char* writeEscaped(char* out, unsigned char c) {
  out[0] = '%';
  out[1] = kHex[c >> 4];
  out[2] = kHex[c & 15];
  return out + 3;
}

// Whether one of the eight bytes is "&", "<", ">" or "\"": a byte equal to one of them is a
// zero byte after the exclusive or, and a zero byte is always flagged (a byte above a zero
// one may be too, which only makes the answer true when it is true anyway).
bool holdsMarkupByte(std::uint64_t word) {
  constexpr std::uint64_t kOnes = 0x0101010101010101, kHighBits = 0x8080808080808080;
  auto holdsByte = [word](unsigned char c) {
    const std::uint64_t matched = word ^ (kOnes * c);
    return (matched - kOnes) & ~matched & kHighBits;
  };
  return (holdsByte('&') | holdsByte('<') | holdsByte('>') | holdsByte('"')) != 0;
}

char* writeEntity(char* out, unsigned char c) {
  switch (c) {
    case '&': return writeText(out, "&amp;");
    case '<': return writeText(out, "&lt;");
    case '>': return writeText(out, "&gt;");
    default: return writeText(out, "&quot;");
  }
}

// Writes the bytes that `keeps` holds as they are and each other one through encode, a
// function object so that it is inlined; the caller has made room for the longest result.
template <typename Encode>
char* writeEach(char* out, std::string_view text, const ByteSet& keeps, Encode encode) {
  for (const char byte : text) {
    const auto c = static_cast<unsigned char>(byte);
    if (keeps[c]) {
      *out++ = byte;
    } else {
      out = encode(out, c);
    }
  }
  return out;
}

// Appends what `write` writes into room for `most` bytes, then drops the room left over.
template <typename Write>
void appendWritten(std::string& out, std::size_t most, Write write) {
  const std::size_t start = out.size();
  out.resize(start + most);
  out.resize(static_cast<std::size_t>(write(out.data() + start) - out.data()));
}

// The bytes from text[i] that one U+FFFD stands for, as Unicode recommends and Python and
// browsers decode: the longest start of a sequence that could still have become valid, or
// the one byte.
std::size_t invalidUtf8Length(std::string_view text, std::size_t i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 1;
  if (lead > 0xF4 || length == 1) return 1;
  // The second byte's range depends on the lead: no overlong form, surrogate or past U+10FFFF.
  const unsigned char least = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
  const unsigned char most = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
  std::size_t taken = 1;
  while (taken < length && i + taken < text.size()) {
    const auto next = static_cast<unsigned char>(text[i + taken]);
    if (taken == 1 ? next < least || next > most : (next & 0xC0) != 0x80) break;
    ++taken;
  }
  return taken;
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// The length of the valid UTF-8 character at text[i]; 0 when it begins none.
std::size_t validUtf8Length(std::string_view text, std::size_t i) {
  char32_t cp = 0;
  return static_cast<unsigned char>(text[i]) < 0x80 ? 1 : decodeUtf8(text, i, cp);
}

}  // namespace

char* writeMarkup(char* out, std::string_view text) {
  auto writeBytes = [](char* to, std::string_view bytes) {
    return writeEach(to, bytes, kMarkupSafe,
                     [](char* entity, unsigned char c) { return writeEntity(entity, c); });
  };
  // Eight bytes at a time while they need no entity, as nearly all of a name does.
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, sizeof word);
    if (holdsMarkupByte(word)) {
      out = writeBytes(out, text.substr(i, 8));
    } else {
      out = static_cast<char*>(std::memcpy(out, &word, sizeof word)) + sizeof word;
    }
  }
  return writeBytes(out, text.substr(i));
}

char* writeUrlPath(char* out, std::string_view path) {
  for (const char byte : path) {
    const PathByte& written = kPathBytes[static_cast<unsigned char>(byte)];
    std::memcpy(out, written.bytes, kUrlPathGrowth);
    out += written.size;
  }
  return out;
}

void appendMarkup(std::string& out, std::string_view text) {
  appendWritten(out, text.size() * kMarkupGrowth,
                [text](char* to) { return writeMarkup(to, text); });
}

void appendUrlPath(std::string& out, std::string_view path) {
  appendWritten(out, path.size() * kUrlPathGrowth,
                [path](char* to) { return writeUrlPath(to, path); });
}

std::string escapeMarkup(std::string_view text) {
  std::string out;
  appendMarkup(out, text);
  return out;
}

std::string urlEncode(std::string_view text) {
  std::string out;
  appendWritten(out, text.size() * kUrlPathGrowth, [text](char* to) {
    return writeEach(to, text, kAlnum, [](char* encoded, unsigned char c) {
      if (c != ' ') return writeEscaped(encoded, c);
      *encoded = '+';
      return encoded + 1;
    });
  });
  return out;
}

std::string asUriText(std::string_view target) {
  std::string out;
  appendWritten(out, target.size() * kUrlPathGrowth,
                [target](char* to) { return writeEach(to, target, kUriSafe, writeEscaped); });
  return out;
}

std::string encodeUrlPath(std::string_view path) {
  std::string out;
  appendUrlPath(out, path);
  return out;
}

bool isValidUtf8(std::string_view text) {
  for (std::size_t i = 0, length; i < text.size(); i += length) {
    if ((length = validUtf8Length(text, i)) == 0) return false;
  }
  return true;
}

std::string withValidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (const std::size_t length = validUtf8Length(text, i); length != 0) {
      out.append(text.substr(i, length));
      i += length;
    } else {
      out += kReplacement;
      i += invalidUtf8Length(text, i);
    }
  }
  return out;
}

void appendXmlText(std::string& out, std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    const std::size_t length = validUtf8Length(text, i);
    const std::string_view character = text.substr(i, length);
    i += length == 0 ? invalidUtf8Length(text, i) : length;
    // XML 1.0 holds neither these controls nor U+FFFE and U+FFFF, not even as references.
    const bool noXmlCharacter = length == 0 || (c < 0x20 && c != '\t' && c != '\n' && c != '\r') ||
                                character == "\xEF\xBF\xBE" || character == "\xEF\xBF\xBF";
    if (noXmlCharacter) {
      out += kReplacement;
    } else if (c == '\r') {
      out += "&#13;";  // a parser would read a carriage return as a line feed
    } else if (c == '&' || c == '<' || c == '>' || c == '"') {
      appendMarkup(out, character);
    } else {
      out += character;
    }
  }
}

void appendJsonString(std::string& out, std::string_view text) {
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    const std::size_t length = validUtf8Length(text, i);
    if (length == 0) {
      out += kReplacement;
      i += invalidUtf8Length(text, i);
      continue;
    }
    if (c == '"' || c == '\\') {
      out += {'\\', static_cast<char>(c)};
    } else if (c < 0x20) {
      out += {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
    } else {
      out.append(text.substr(i, length));
    }
    i += length;
  }
  out += '"';
}

std::string urlDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
               hexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace quorvel
