// Page completion: the time report, the toolbar call, the footer and the closing tags; and
// the early end that the listing uses after an error of its own.
#include "page/tree_page.h"
#include "core/values.h"
#include "core/version.h"
#include "page/markup.h"

namespace quorvel {

void TreePage::completePage() {
  if (settings_.bolTimeScript) {
    // The report shows single-precision readings, as the time of day clock gives them.
    float elapsed = static_cast<float>(clock_() - startReading_);
    char separator = server_.decimalSeparator();
    std::string seconds = plainNumber(roundHalfEven(elapsed, 2), 7, separator);
    std::string milliseconds = plainNumber(elapsed * 1000.0f, 7, separator);
    if (settings_.intAlertOrText == 0) {
      response_.Write("<script language=\"JavaScript\" type=\"text/JavaScript\">alert('Script processing time:\\n" +
                      seconds + " seconds\\n" + milliseconds + " milliseconds');</script>\r\n");
    } else {
      std::string net = server_.pathStyle().isNetworkShare(request_.strStartDirPath)
                            ? "&nbsp; - &nbsp; [Net]"
                            : "";
      response_.Write(
          "<p align=\"center\" class=\"timeScript\" style=\"clear:both !important;margin:15px auto 0 auto;\">"
          "Script processing time: &nbsp; <span class=\"seconds\">" + seconds +
          "</span> seconds &nbsp; - &nbsp; <span class=\"milliseconds\">" + milliseconds +
          "</span> milliseconds" + net + "</p>\r\n");
    }
  }
  response_.Write("<script language=\"JavaScript\" type=\"text/JavaScript\">if (parent.topFrame) {parent.topFrame.ShowButton(" +
                  text(request_.qsView) + ");}</script>\r\n");
  response_.Write("<p class=\"pby\"><a href=\"" + settings_.strProgramFilesPath +
                  "about.html\" target=\"_blank\"><img src=\"" + settings_.strImagesPath +
                  "powered.gif\" width=\"88\" height=\"40\" border=\"0\" alt=\"Powered by Quorvel\" /></a>"
                  "<br />Powered by Quorvel " + std::string(kVersion) + "</p>\r\n");
  response_.Write(kPageClose);
}

void TreePage::writePageEnd() {
  if (listing_.viewEqualsZero()) response_.Write("</div>\r\n");
  response_.Write(kPageClose);
  listing_.endPage();
}

}  // namespace quorvel
