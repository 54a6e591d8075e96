// The stand-alone error page, for errors found before the page head is written.
#include "component/list.h"
#include "page/markup.h"

namespace quorvel {

void List::writeErrorPage(const std::string& title, const std::string& message) {
  Response_->Write(
      std::string(kDoctype) + "<html>\r\n<head>\r\n<title>" + strPageTitle + "</title>\r\n" +
      "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=iso-8859-1\" />\r\n"
      "<link href=\"" + strProgramFilesPath +
      "style.css\" rel=\"stylesheet\" type=\"text/css\" />\r\n"
      "<style type=\"text/css\">\r\n"
      "<!--\r\n"
      "body { font-family: Tahoma, Arial; font-size: 12px !important; line-height: 14px !important; margin: 0px; background-color: #fff; }\r\n"
      ".error { font-weight: bold; color:#F00; position: absolute; left: 10px; top: 10px; margin: 0; }\r\n"
      ".error2 { position: absolute; left: 10px; top: 30px; margin: 0; }\r\n"
      "-->\r\n</style>\r\n</head>\r\n" +
      std::string(kBodyOpen) + "<p class=\"error\">" + title + "</p><p class=\"error2\">" +
      message + "</p>\r\n" + std::string(kPageClose));
  bolPageEnded = true;
}

}  // namespace quorvel
