#pragma once

#include <string>
#include <string_view>

namespace quorvel {

// The page as ISO-8859-1 bytes: U+0000 to U+00FF as one byte each, every character above
// as a decimal character reference. A byte that is not valid UTF-8 is kept as it is, so a
// name that is not UTF-8 still shows.
std::string toLatin1(std::string_view utf8);

}  // namespace quorvel
