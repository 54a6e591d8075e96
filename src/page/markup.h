#pragma once

#include <string>
#include <string_view>

namespace quorvel {

// The document type line that opens every page, error pages included.
inline constexpr std::string_view kDoctype =
    "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
    "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\r\n";

inline constexpr std::string_view kBodyOpen =
    "<body marginheight=\"0\" marginwidth=\"0\" leftmargin=\"0\" topmargin=\"0\">\r\n";

inline constexpr std::string_view kPageClose = "</body>\r\n</html>\r\n";

// An error's title and the start of its message, whose paragraph the caller closes.
inline std::string errorParagraphs(std::string_view title, std::string_view message) {
  return "<p class=\"error\">" + std::string(title) + "</p><p class=\"error2\">" +
         std::string(message);
}

}  // namespace quorvel
