#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// The text with ASCII capitals lower-cased; every other byte as it is.
std::string lowerAscii(std::string_view text);

// The text without the spaces and tabs around it, as an HTTP field's value is read.
std::string_view trimmedBlanks(std::string_view text);

// The text on one line, for a log or a message: control characters written as "\n", "\r",
// "\t" or "\xNN"; every other byte as it is.
std::string oneLine(std::string_view text);

// Copies the text to `out`, which has room for it, and returns the end: for a line built in
// place rather than appended a piece at a time.
inline char* writeText(char* out, std::string_view text) {
  return std::copy(text.begin(), text.end(), out);
}

// Length of the UTF-8 sequence that the byte text[i], 0x80 or above, begins, and its code
// point; 0 when it is not valid (overlong, a surrogate, past U+10FFFF or cut short).
std::size_t decodeUtf8(std::string_view text, std::size_t i, char32_t& cp);

// The pieces between each `at`, empty ones included: "a//b" gives "a", "", "b".
std::vector<std::string> split(std::string_view text, char at);

// The value of a hexadecimal digit, either case; -1 for any other byte.
int hexValue(char c);

}  // namespace quorvel
