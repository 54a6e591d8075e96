// The page head: document type, title, stylesheet link and the page's own style rules. The
// listing and the error page share it and differ only in their style rules.
#include "page/tree_page.h"
#include "page/markup.h"

namespace quorvel {

void TreePage::writePageHead() {
  writeHead(
      "img { behavior: url(\"" + settings_.strProgramFilesPath + "pngbehavior.asp\"); }\r\n"
      ".ftimg { vertical-align: text-bottom; }\r\n"
      ".ftimg2 { vertical-align: middle; margin-bottom: 1px; }\r\n"
      ".ftimg3 { vertical-align: middle; margin-bottom: 3px; }\r\n"
      ".ftimg4 { vertical-align: middle; margin-bottom: 2px; margin-top: 1px; }\r\n"
      ".error { font-weight: bold; color:#F00; position: absolute; left: 10px; top: 10px; margin: 0; clear: both; }\r\n"
      ".error2 { position: absolute; left: 10px; top: 30px; margin: 0; }\r\n"
      ".ToggleFolder { background-color: #000 !important; }\r\n"
      "a .ToggleFolder { background-color: #666 !important; }\r\n"
      "a:hover .ToggleFolder { background-color: #000 !important; }\r\n"
      ".HelpCursor { cursor: help; }\r\n"
      ".pby { margin-bottom: 0 !important; clear: both !important; font-family: Arial, Tahoma; font-size: 11px !important; }\r\n"
      ".pby a { text-decoration: none !important; color: #2A9FFF !important; font-weight: bold !important; }\r\n"
      ".pby a:hover { color: #2A00AA !important; }\r\n"
      "#listing { margin: 0px; padding: 5px; }\r\n");
}

void TreePage::writeHead(const std::string& styleRules) {
  response_.Write(
      std::string(kDoctype) + "<html>\r\n<head>\r\n<title>" + settings_.strPageTitle + "</title>\r\n"
      "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=iso-8859-1\" />\r\n"
      "<link href=\"" + settings_.strProgramFilesPath + "style.css\" rel=\"stylesheet\" type=\"text/css\" />\r\n"
      "<style type=\"text/css\">\r\n"
      "<!--\r\n"
      "body { font-family: Tahoma, Arial; font-size: 12px !important; line-height: 14px !important; margin: 0px; background-color: #fff; }\r\n" +
      styleRules + "-->\r\n</style>\r\n</head>\r\n" + std::string(kBodyOpen));
}

}  // namespace quorvel
