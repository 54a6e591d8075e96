#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvel {

// Text for markup, with "&", "<", ">" and "\"" written as entities.
std::string escapeMarkup(std::string_view text);

// The same two encodings, appended to `out`: for pages that build a line at a time.
void appendMarkup(std::string& out, std::string_view text);
void appendUrlPath(std::string& out, std::string_view path);

// The same two encodings written at `out`, which has room for the longest result (the text's
// size times the growth); each returns the end of what it wrote, and may have written
// anywhere in that room beyond it.
constexpr std::size_t kMarkupGrowth = 6;  // "&quot;" for one byte
constexpr std::size_t kUrlPathGrowth = 3;  // "%XX" for one byte
char* writeMarkup(char* out, std::string_view text);
char* writeUrlPath(char* out, std::string_view path);

// A query-string value: letters and digits kept, a space as "+", every other byte as %XX.
std::string urlEncode(std::string_view text);

// A URL path: "/" kept, letters, digits and "-._~" kept, every other byte as %XX.
std::string encodeUrlPath(std::string_view path);

// A request target as a URL in a header may carry it: each byte that a URI never holds as it
// is (a control, a space, one of "<>\"\\^`{|}", or one above 0x7F) as %XX, and "#", which would
// begin a fragment; every other, "%" too, as the client sent it, so that the target still
// means what it meant.
std::string asUriText(std::string_view target);

// A JSON string, quotes included: a quote, a backslash and the control characters escaped,
// and one U+FFFD for each byte that begins no valid UTF-8 character, or for a sequence cut
// short, so that any name is valid JSON.
void appendJsonString(std::string& out, std::string_view text);

// Whether every byte of the text is part of valid UTF-8 (no overlong form, surrogate or code
// point past U+10FFFF).
bool isValidUtf8(std::string_view text);

// The text with what is not valid UTF-8 written as U+FFFD, as the JSON string writes it.
std::string withValidUtf8(std::string_view text);

// Text for XML 1.0, as element content or a quoted attribute: valid UTF-8 as withValidUtf8
// writes it, markup escaped as appendMarkup escapes it, a carriage return as a reference, and
// U+FFFD for each character that XML cannot hold (the controls but tab, line feed and
// carriage return; U+FFFE, U+FFFF), so that any name is well-formed XML.
void appendXmlText(std::string& out, std::string_view text);

// Reverses urlEncode: "+" is a space, %XX a byte; a "%" without two hex digits stays as it is.
std::string urlDecode(std::string_view text);

}  // namespace quorvel
