#pragma once

#include <algorithm>
#include <string_view>

namespace quorvel {

inline std::string_view withoutLeading(std::string_view text, std::string_view characters) {
  text.remove_prefix(std::min(text.find_first_not_of(characters), text.size()));
  return text;
}

// Hands each element of a comma-separated list of a header to take, which removes it from the
// front of the text it is given and says whether it could. Empty elements and whitespace
// around the commas are allowed; false when an element or what follows it is malformed.
template <typename Take>
bool eachListElement(std::string_view list, Take take) {
  for (std::string_view rest = list;;) {
    rest = withoutLeading(rest, " \t,");
    if (rest.empty()) return true;
    if (!take(rest)) return false;
    rest = withoutLeading(rest, " \t");
    if (!rest.empty() && rest.front() != ',') return false;
  }
}

}  // namespace quorvel
