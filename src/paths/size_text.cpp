#include "paths/size_text.h"

#include "component/values.h"

namespace quorvel {

std::string formatSize(std::optional<std::uint64_t> size, char decimalSeparator) {
  if (!size) return "";
  std::string digits = std::to_string(*size);
  double count = static_cast<double>(*size);
  auto scaled = [&](int divisions, const char* unit) {
    for (int i = 0; i < divisions; ++i) count = count / 1024;
    return plainNumber(roundHalfEven(count, 2), 15, decimalSeparator) + unit;
  };
  if (digits.size() >= 10) return scaled(3, " GB");
  if (digits.size() >= 7) return scaled(2, " MB");
  if (digits.size() >= 4) return scaled(1, " KB");
  return digits + " bytes";
}

}  // namespace quorvel
