// The details page's colours measured as WCAG 2 computes contrast: in the light and the dark
// scheme alike, text at least 4.5:1 on each background it stands on, the focus ring at least
// 3:1 against them.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>

#include "views/details_assets.h"

namespace quorvel {
namespace {

// The colours a rule of the style sheet sets: "--name:#rrggbb" after `from`.
std::map<std::string, std::string> coloursAfter(std::string_view sheet, std::string_view from) {
  std::map<std::string, std::string> colours;
  std::size_t at = sheet.find(from);
  const std::size_t end = sheet.find('}', at);
  while ((at = sheet.find("--", at)) < end) {
    const std::size_t colon = sheet.find(':', at);
    colours[std::string(sheet.substr(at + 2, colon - at - 2))] =
        std::string(sheet.substr(colon + 1, 7));
    at = colon;
  }
  return colours;
}

double luminance(const std::string& hex) {
  double sum = 0;
  const double weights[] = {0.2126, 0.7152, 0.0722};
  for (int i = 0; i < 3; ++i) {
    const double c = std::stoi(hex.substr(1 + 2 * i, 2), nullptr, 16) / 255.0;
    sum += weights[i] * (c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
  }
  return sum;
}

double contrast(const std::string& a, const std::string& b) {
  const double x = luminance(a), y = luminance(b);
  return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

TEST(DetailsLook, TextAndFocusRingContrastInBothSchemes) {
  EXPECT_NEAR(contrast("#000000", "#ffffff"), 21.0, 1e-9);
  for (const std::string_view scheme : {":root{", "(prefers-color-scheme:dark){:root{"}) {
    SCOPED_TRACE(scheme);
    std::map<std::string, std::string> colours = coloursAfter(kDetailsStyle, scheme);
    ASSERT_EQ(colours.size(), 7u);
    for (const char* background : {"bg", "head"}) {
      for (const auto& [fore, least] : {std::pair{"fg", 4.5}, std::pair{"muted", 4.5},
                                        std::pair{"link", 4.5}, std::pair{"ring", 3.0}}) {
        const double ratio = contrast(colours[fore], colours[background]);
        std::printf("%s on %s: %s on %s, %.2f:1\n", fore, background, colours[fore].c_str(),
                    colours[background].c_str(), ratio);
        EXPECT_GE(ratio, least) << fore << " on " << background;
      }
    }
  }
}

}  // namespace
}  // namespace quorvel
