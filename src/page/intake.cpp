// Request intake: read the request, reject what must not be listed, derive the paths, and
// hand the folder to the listing. Every check runs before anything is written.
#include "component/list.h"
#include "core/escaping.h"
#include "core/text.h"
#include "core/values.h"
#include "page/refusals.h"
#include "paths/safe_mapping.h"
#include "paths/traversal.h"

namespace quorvel {

void List::Initialize() {
  if (const Refusal refusal = takeRequest(); refusal != Refusal::none) {
    return writeRefusalPage(refusal);
  }
  writePageHead();
  if (bolTimeScript) startReading_ = clock_();
  writeListing(strFolderPath);
  if (bolPageEnded) return;
  completePage();
}

Refusal List::takeRequest() {
  Response_->setBuffer(true);
  readRequest();
  const Refusal refusal = requestRefusal();
  // Meant: a page that an earlier call ended gets nothing more, but another traversal page.
  if (bolPageEnded && refusal != Refusal::traversal) return Refusal::pageEnded;
  if (refusal != Refusal::none) return refusal;
  if (qsView == "") qsView.reset();
  derivePaths();
  return Refusal::none;
}

void List::readRequest() {
  std::string scriptName = Request_->ServerVariables("SCRIPT_NAME");
  arrScriptNameParts = split(scriptName, '/');
  // It is the target of every navigation link, so it is written as a URL path: a page whose
  // file name holds a quote, "&", "#" or "?" still links to itself, and no name breaks the
  // markup. An ordinary name stays as it is.
  strScriptFileName = encodeUrlPath(arrScriptNameParts.back());
  qsFolder = Request_->QueryString("f");
  qsView = Request_->QueryString("l");
  qsId = Request_->QueryString("id");
  qsTt = Request_->QueryString("tt");
  qsTreeViewMode = Request_->QueryString("tvm");
}

std::string List::traversalMessage() {
  return std::string(refusalText(Refusal::traversal).message) + "<br /><br /><a href=\"" +
         strScriptFileName + "?f=&amp;l=" + Server_->URLEncode(text(qsView)) + "&amp;tvm=" +
         Server_->URLEncode(text(qsTreeViewMode)) +
         "\" target=\"_self\">Goto default directory</a>";
}

Refusal List::requestRefusal() const {
  if (isTraversalAttempt()) return Refusal::traversal;
  if (isBlank(strMainScriptFilename)) return Refusal::mainScriptSetting;
  if (!isBlank(qsView) && !isNumeric(qsView)) return Refusal::viewValue;
  if (text(qsFolder).find_first_of(Server_->pathStyle().forbiddenNameCharacters()) !=
      std::string::npos) {
    return Refusal::folderCharacters;
  }
  return Refusal::none;
}

void List::writeRefusalPage(Refusal refusal) {
  if (refusal == Refusal::pageEnded) return;
  const RefusalText shown = refusalText(refusal);
  writeErrorPage(std::string(shown.title), refusal == Refusal::traversal
                                               ? traversalMessage()
                                               : std::string(shown.message));
}

void List::derivePaths() {
  const PathStyle& style = Server_->pathStyle();
  const std::string separator(1, style.separator());
  if (strStartDir == "") strStartDir = ".";
  strWebRootPath = Server_->MapPath("/");
  strStartDirPath = mapPathSafe(strStartDir);
  strFolder = belowStartingDirectory(text(qsFolder));
  strFolderEncoded = Server_->URLEncode(strFolder);
  strScriptFolderPath = style.fold(Server_->MapPath(".")) + separator;
  strImagesFolderPath = strImagesPath == ""
                            ? strScriptFolderPath
                            : style.fold(mapPathSafe(strImagesPath)) + separator;
  strFolderPath = mapPathSafe(strStartDir == "/" && !strFolder.empty() ? strFolder
                                                                      : strStartDir + strFolder);
  strCurrentFolderPath = style.fold(strFolderPath) + separator;
  if (text(qsTreeViewMode) != "") intTreeViewMode = equalsNumber(qsTreeViewMode, 1) ? 1 : 0;
  // The setting itself changes, for the rest of the object's life: the listing joins it with
  // paths that begin with "/".
  if (!strFolder.empty() && strStartDir == "/") strStartDir = "";
}

bool List::isTraversalAttempt() const { return quorvel::isTraversalAttempt(text(qsFolder)); }

std::string List::mapPathSafe(const std::string& value) {
  return quorvel::mapPathSafe(value, [this](std::string_view path) {
    return Server_->MapPath(path);
  });
}

}  // namespace quorvel
