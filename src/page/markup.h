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

// The way back to the starting directory: the page's own address with f empty and the
// request's other values as the refusal that offers it writes them. Before the request's
// checks (a traversal attempt) l and tvm may hold anything, so the caller gives them
// URL-encoded; after them (a folder missing or hidden) l is blank or numeric and tvm numeric,
// which no encoding changes in meaning, and they go as received, with id and tt.
inline std::string defaultDirectoryLink(std::string_view scriptFileName, std::string_view view,
                                        std::string_view otherValues,
                                        std::string_view treeViewMode) {
  return "<br /><br /><a href=\"" + std::string(scriptFileName) + "?f=&amp;l=" +
         std::string(view) + std::string(otherValues) + "&amp;tvm=" + std::string(treeViewMode) +
         "\" target=\"_self\">Goto default directory</a>";
}

}  // namespace quorvel
