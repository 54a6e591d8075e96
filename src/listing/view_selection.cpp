// The listing's first stage: is there a folder, can this view be drawn, are the starting
// directory settings sound? The first failing test writes its message and ends the page.
#include "component/list.h"
#include "core/values.h"

namespace quorvel {
namespace {

std::string errorParagraph(std::string_view title, std::string_view message) {
  return "<p class=\"error\">" + std::string(title) + "</p><p class=\"error2\">" +
         std::string(message);
}

}  // namespace

void List::writeListing(const std::string& folderPath) {
  std::unique_ptr<FileSystem> fs = Server_->createFileSystem();
  std::unique_ptr<Folder> folder = openListedFolder(*fs, folderPath);
  if (folder) writeTree(*fs, *folder);
}

std::unique_ptr<Folder> List::openListedFolder(FileSystem& fs, const std::string& folderPath) {
  ListedFolder listed = findListedFolder(fs, folderPath);
  if (listed.refusal != FolderRefusal::none) writeListingError(refusalMessage(listed.refusal));
  return std::move(listed.folder);
}

// The tests in the page's order; the first that fails is the answer.
List::ListedFolder List::findListedFolder(FileSystem& fs, const std::string& folderPath) {
  if (!fs.FolderExists(folderPath)) return {nullptr, FolderRefusal::notFound};
  if (bolDisableTreeView && !qsView) return {nullptr, FolderRefusal::treeViewDisabled};
  bool otherView = !viewEqualsZero();
  if (otherView || bolDisableTreeView) return {nullptr, FolderRefusal::invalidView};
  bool rootForm = strStartDir == "/" || strStartDir == "\\";
  if (!rootForm && !strStartDir.empty() && (strStartDir.back() == '/' || strStartDir.back() == '\\')) {
    return {nullptr, FolderRefusal::startDirPath};
  }
  // Meant: the web root anywhere in the path passes, not only at its start.
  if (!bolIsItVirtualDir && strStartDirPath.find(strWebRootPath) == std::string::npos) {
    return {nullptr, FolderRefusal::outsideWebRoot};
  }
  std::unique_ptr<Folder> folder = fs.GetFolder(folderPath);
  if (bolHideHiddenFolders && (folder->self().attributes & kAttrHidden)) {
    return {nullptr, FolderRefusal::hiddenFolder};
  }
  return {std::move(folder), FolderRefusal::none};
}

std::string List::refusalMessage(FolderRefusal refusal) {
  switch (refusal) {
    case FolderRefusal::notFound:
      return errorParagraph("Error:", "Directory not found.<br /><br /><a href=\"") + backLink();
    case FolderRefusal::treeViewDisabled:
      return errorParagraph("Script Setting Error:", "Tree View is set to disabled.</p>");
    case FolderRefusal::invalidView:
      return errorParagraph("Error:", "Not a valid view setting.</p>");
    case FolderRefusal::startDirPath:
      return errorParagraph("Script Setting Error:", "setStartingDirectory path error.</p>");
    case FolderRefusal::outsideWebRoot:
      return errorParagraph("Script Setting Error:",
                            "setStartingDirectory path outside of root webpath.</p>");
    case FolderRefusal::hiddenFolder:
      return errorParagraph("Error:", "Folder not found.<br /><br /><a href=\"") + backLink();
    case FolderRefusal::none:
      break;
  }
  return {};
}

void List::writeListingError(const std::string& message) {
  Response_->Write(message + "\r\n");
  writePageEnd();
}

std::string List::backLink() {
  return strScriptFileName + "?f=&amp;l=" + text(qsView) + "&amp;id=" +
         Server_->URLEncode(text(qsId)) + "&amp;tt=" + Server_->URLEncode(text(qsTt)) +
         "&amp;tvm=" + text(qsTreeViewMode) +
         "\" target=\"_self\">Goto default directory</a></p>";
}

}  // namespace quorvel
