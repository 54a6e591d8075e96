#include "component/name_order.h"

#include <algorithm>

namespace quorvel {

bool listedBefore(std::string_view a, std::string_view b) {
  const auto folded = [](char c) { return static_cast<unsigned char>(foldForNameOrder(c)); };
  const auto [inA, inB] = std::mismatch(a.begin(), a.end(), b.begin(), b.end(),
                                        [&](char x, char y) { return folded(x) == folded(y); });
  if (inA != a.end() && inB != b.end()) return folded(*inA) < folded(*inB);
  if (a.size() != b.size()) return a.size() < b.size();  // one begins the other
  return a < b;  // char_traits<char> compares bytes as unsigned
}

}  // namespace quorvel
