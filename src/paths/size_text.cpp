#include "paths/size_text.h"

#include <cmath>

namespace quorvel {
namespace {

// A count of hundredths written as plainNumber writes the number: "12.5", "0.05", "3". At
// most 13 digits, which a double holds exactly, so no general conversion is needed.
std::string hundredthsText(std::uint64_t hundredths, char decimalSeparator) {
  std::string text = std::to_string(hundredths / 100);
  const auto fraction = static_cast<unsigned>(hundredths % 100);
  if (fraction == 0) return text;
  text += decimalSeparator;
  text += static_cast<char>('0' + fraction / 10);
  if (fraction % 10 != 0) text += static_cast<char>('0' + fraction % 10);
  return text;
}

}  // namespace

std::string formatSize(std::optional<std::uint64_t> size, char decimalSeparator) {
  if (!size) return "";
  std::string digits = std::to_string(*size);
  double count = static_cast<double>(*size);
  auto scaled = [&](int divisions, const char* unit) {
    for (int i = 0; i < divisions; ++i) count = count / 1024;
    // Rounded half to even, as roundHalfEven rounds.
    const auto hundredths = static_cast<std::uint64_t>(std::nearbyint(count * 100));
    return hundredthsText(hundredths, decimalSeparator) + unit;
  };
  if (digits.size() >= 10) return scaled(3, " GB");
  if (digits.size() >= 7) return scaled(2, " MB");
  if (digits.size() >= 4) return scaled(1, " KB");
  return digits + " bytes";
}

}  // namespace quorvel
