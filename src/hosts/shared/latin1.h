#pragma once

#include <string>
#include <string_view>

namespace quorvel {

// The page as ISO-8859-1 bytes: U+0000 to U+00FF as one byte each, every character above
// as a decimal character reference. A byte that is not valid UTF-8 is kept as it is, so a
// name that is not UTF-8 still shows. A character that XML forbids (a control character
// other than tab and line breaks, U+FFFE, U+FFFF) becomes U+FFFD, so the page stays well
// formed whatever a file name holds.
std::string toLatin1(std::string_view utf8);

// The same in place; text that is plain ASCII throughout, as most of a page is, is left
// as it is, and text that only shrinks is converted without a copy.
void convertToLatin1(std::string& text);

}  // namespace quorvel
