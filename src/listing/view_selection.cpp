// The listing's first stage: the listed folder, or the message of the first test it failed,
// which ends the page.
#include "page/tree_page.h"
#include "core/values.h"
#include "page/markup.h"

namespace quorvel {

void TreePage::writeListing() {
  ListingModel model = listing_.model();
  if (model.listed.folder) {
    writeTree(model);
  } else {
    writeListingError(model.listed.refusal);
  }
}

// A missing or hidden folder offers the way back to the starting directory.
void TreePage::writeListingError(Refusal refusal) {
  const RefusalText shown = refusalText(refusal);
  const bool backOffered = refusal == Refusal::folderMissing || refusal == Refusal::folderHidden;
  response_.Write(errorParagraphs(shown.title, shown.message) +
                  (backOffered ? backLink() : std::string("</p>")) +
                  "\r\n");
  writePageEnd();
}

std::string TreePage::backLink() {
  return defaultDirectoryLink(request_.strScriptFileName, text(request_.qsView),
                              "&amp;id=" + server_.URLEncode(text(request_.qsId)) + "&amp;tt=" +
                                  server_.URLEncode(text(request_.qsTt)),
                              text(request_.qsTreeViewMode)) +
         "</p>";
}

}  // namespace quorvel
