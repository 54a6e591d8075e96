// The listing's first stage: is there a folder, can this view be drawn, are the starting
// directory settings sound? The first failing test writes its message and ends the page.
#include "component/list.h"
#include "core/values.h"
#include "page/markup.h"
#include "page/refusals.h"

namespace quorvel {

void List::writeListing(const std::string& folderPath) {
  std::unique_ptr<FileSystem> fs = Server_->createFileSystem();
  ListedFolder listed = openListedFolder(*fs, folderPath);
  if (listed.folder) {
    writeTree(*fs, *listed.folder);
  } else {
    writeListingError(listed.refusal);
  }
}

List::ListedFolder List::openListedFolder(FileSystem& fs, const std::string& folderPath) {
  if (!fs.FolderExists(folderPath)) return {nullptr, Refusal::folderMissing};
  if (bolDisableTreeView && !qsView) return {nullptr, Refusal::treeViewDisabled};
  bool otherView = !viewEqualsZero();
  if (otherView || bolDisableTreeView) return {nullptr, Refusal::otherView};
  bool rootForm = strStartDir == "/" || strStartDir == "\\";
  if (!rootForm && !strStartDir.empty() && (strStartDir.back() == '/' || strStartDir.back() == '\\')) {
    return {nullptr, Refusal::startDirPath};
  }
  // Meant: the web root anywhere in the path passes, not only at its start.
  if (!bolIsItVirtualDir && strStartDirPath.find(strWebRootPath) == std::string::npos) {
    return {nullptr, Refusal::outsideWebRoot};
  }
  std::unique_ptr<Folder> folder = fs.GetFolder(folderPath);
  if (bolHideHiddenFolders && (folder->self().attributes & kAttrHidden)) {
    return {nullptr, Refusal::folderHidden};
  }
  return {std::move(folder), Refusal::none};
}

// A missing or hidden folder offers the way back to the starting directory.
void List::writeListingError(Refusal refusal) {
  const RefusalText shown = refusalText(refusal);
  const bool backOffered = refusal == Refusal::folderMissing || refusal == Refusal::folderHidden;
  Response_->Write(errorParagraphs(shown.title, shown.message) +
                   (backOffered ? "<br /><br /><a href=\"" + backLink() : std::string("</p>")) +
                   "\r\n");
  writePageEnd();
}

std::string List::backLink() {
  return strScriptFileName + "?f=&amp;l=" + text(qsView) + "&amp;id=" +
         Server_->URLEncode(text(qsId)) + "&amp;tt=" + Server_->URLEncode(text(qsTt)) +
         "&amp;tvm=" + text(qsTreeViewMode) +
         "\" target=\"_self\">Goto default directory</a></p>";
}

}  // namespace quorvel
