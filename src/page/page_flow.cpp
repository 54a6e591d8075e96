// The page's way through a request: a refused request gets its error page; any other the
// head, the listing and, unless the listing ended the page, its completion.
#include "core/values.h"
#include "page/markup.h"
#include "page/tree_page.h"

namespace quorvel {

void TreePage::write(Refusal refusal) {
  if (refusal != Refusal::none) return writeRefusalPage(refusal);
  writePageHead();
  if (settings_.bolTimeScript) startReading_ = clock_();
  writeListing();
  if (listing_.pageEnded()) return;
  completePage();
}

std::string TreePage::traversalMessage() {
  return std::string(refusalText(Refusal::traversal).message) +
         defaultDirectoryLink(request_.strScriptFileName, server_.URLEncode(text(request_.qsView)),
                              "", server_.URLEncode(text(request_.qsTreeViewMode)));
}

void TreePage::writeRefusalPage(Refusal refusal) {
  if (refusal == Refusal::pageEnded) return;
  const RefusalText shown = refusalText(refusal);
  // Its status tells the client the request was wrong; the page answers its other refusals
  // with 200, as it always has.
  if (refusal == Refusal::treeModeValue) response_.setStatus(shown.status);
  writeErrorPage(std::string(shown.title), refusal == Refusal::traversal
                                               ? traversalMessage()
                                               : std::string(shown.message));
}

}  // namespace quorvel
