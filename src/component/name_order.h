#pragma once

#include <string_view>

namespace quorvel {

// The byte as the name order compares it first: an ASCII capital as its small letter.
constexpr char foldForNameOrder(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The order of a listing's names, the same whichever host reads the folder: byte by byte as
// unsigned numbers, with ASCII letters folded, so letter case aside and a name before the
// longer names it begins. Names that fold alike go by their plain bytes (capitals first):
// no two names tie, so the order never depends on the order of the read.
bool listedBefore(std::string_view a, std::string_view b);

}  // namespace quorvel
