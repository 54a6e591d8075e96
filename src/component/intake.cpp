// Request intake: read the request, reject what must not be listed and derive the paths.
// Every check runs before anything is written.
#include "component/listing.h"
#include "core/escaping.h"
#include "core/text.h"
#include "core/values.h"
#include "paths/safe_mapping.h"
#include "paths/traversal.h"

namespace quorvel {

Refusal Listing::takeRequest(Root root) {
  response_->setBuffer(true);
  readRequest();
  if (root == Root::slashToo && taken_.qsFolder == "/") taken_.qsFolder = "";
  const Refusal refusal = requestRefusal();
  // Meant: a page that an earlier call ended gets nothing more, but another traversal page.
  if (pageEnded_ && refusal != Refusal::traversal) return Refusal::pageEnded;
  if (refusal != Refusal::none) return refusal;
  if (taken_.qsView == "") taken_.qsView.reset();
  derivePaths();
  return Refusal::none;
}

void Listing::readRequest() {
  std::string scriptName = request_->ServerVariables("SCRIPT_NAME");
  taken_.arrScriptNameParts = split(scriptName, '/');
  // It is the target of every navigation link, so it is written as a URL path: a page whose
  // file name holds a quote, "&", "#" or "?" still links to itself, and no name breaks the
  // markup. An ordinary name stays as it is.
  taken_.strScriptFileName = encodeUrlPath(taken_.arrScriptNameParts.back());
  taken_.qsFolder = request_->QueryString("f");
  taken_.qsView = request_->QueryString("l");
  taken_.qsId = request_->QueryString("id");
  taken_.qsTt = request_->QueryString("tt");
  taken_.qsTreeViewMode = request_->QueryString("tvm");
}

Refusal folderParameterRefusal(std::string_view folder, const PathStyle& style) {
  if (isTraversalAttempt(folder)) return Refusal::traversal;
  if (folder.find_first_of(style.forbiddenNameCharacters()) != std::string_view::npos) {
    return Refusal::folderCharacters;
  }
  return Refusal::none;
}

// f's own checks come first and last, the settings' and the view's between them.
Refusal Listing::requestRefusal() const {
  const Refusal folderRefusal = folderParameterRefusal(text(taken_.qsFolder), server_->pathStyle());
  if (folderRefusal == Refusal::traversal) return folderRefusal;
  if (isBlank(settings.strMainScriptFilename)) return Refusal::mainScriptSetting;
  if (!isBlank(taken_.qsView) && !isNumeric(taken_.qsView)) return Refusal::viewValue;
  // A tree mode that is no number would fail its comparison once the paths are derived, as a
  // fault of the server; it is the request's fault, so it gets a page saying so.
  if (text(taken_.qsTreeViewMode) != "" && !isNumeric(taken_.qsTreeViewMode)) {
    return Refusal::treeModeValue;
  }
  return folderRefusal;
}

void Listing::derivePaths() {
  ListSettings& s = settings;
  ListingRequest& r = taken_;
  const PathStyle& style = server_->pathStyle();
  const std::string separator(1, style.separator());
  if (s.strStartDir == "") s.strStartDir = ".";
  r.strWebRootPath = server_->MapPath("/");
  r.strStartDirPath = mapPathSafe(s.strStartDir);
  r.strFolder = belowStartingDirectory(text(r.qsFolder));
  r.strFolderEncoded = server_->URLEncode(r.strFolder);
  r.strScriptFolderPath = style.fold(server_->MapPath(".")) + separator;
  r.strImagesFolderPath = s.strImagesPath == ""
                              ? r.strScriptFolderPath
                              : style.fold(mapPathSafe(s.strImagesPath)) + separator;
  r.strFolderPath = mapPathSafe(s.strStartDir == "/" && !r.strFolder.empty()
                                    ? r.strFolder
                                    : s.strStartDir + r.strFolder);
  r.strCurrentFolderPath = currentFolderPath(r.strFolderPath);
  if (text(r.qsTreeViewMode) != "") {
    s.intTreeViewMode = equalsNumber(r.qsTreeViewMode, 1) ? 1 : 0;
  }
  // The setting itself changes, for the rest of the object's life: the listing joins it with
  // paths that begin with "/".
  if (!r.strFolder.empty() && s.strStartDir == "/") s.strStartDir = "";
}

std::string Listing::currentFolderPath(std::string_view folderPath) const {
  const PathStyle& style = server_->pathStyle();
  return style.fold(folderPath) + std::string(1, style.separator());
}

std::string Listing::mapPathSafe(const std::string& value) const {
  return quorvel::mapPathSafe(value, [this](std::string_view path) {
    return server_->MapPath(path);
  });
}

bool Listing::viewEqualsZero() const { return equalsNumber(taken_.qsView, 0); }

}  // namespace quorvel
