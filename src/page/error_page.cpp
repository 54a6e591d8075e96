// The stand-alone error page, for errors found before the page head is written.
#include "page/tree_page.h"
#include "page/markup.h"

namespace quorvel {

void TreePage::writeErrorPage(const std::string& title, const std::string& message) {
  writeHead(
      ".error { font-weight: bold; color:#F00; position: absolute; left: 10px; top: 10px; margin: 0; }\r\n"
      ".error2 { position: absolute; left: 10px; top: 30px; margin: 0; }\r\n");
  response_.Write(errorParagraphs(title, message) + "</p>\r\n" + std::string(kPageClose));
  listing_.endPage();
}

}  // namespace quorvel
