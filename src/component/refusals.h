#pragma once

#include <string_view>

namespace quorvel {

// What keeps a listing from being made, in the order the page tests it: the request and the
// settings first, then the folder.
enum class Refusal {
  none,
  traversal,
  pageEnded,  // by an earlier call: nothing more is written
  mainScriptSetting,
  viewValue,
  treeModeValue,
  folderCharacters,
  folderMissing,
  treeViewDisabled,
  otherView,
  startDirPath,
  outsideWebRoot,
  folderHidden,
};

// What the page says of a refusal: the heading and the first sentence of its message, which
// the JSON listing gives as its error with the status.
struct RefusalText {
  std::string_view title;
  std::string_view message;
  int status;  // of the JSON listing: 400 for the request, 404 for the folder, 403 or 500
               // for the settings
};

constexpr RefusalText refusalText(Refusal refusal) {
  switch (refusal) {
    case Refusal::traversal:
      return {"Error:", "Directory-traversal not allowed.", 400};
    case Refusal::mainScriptSetting:
      return {"Script Setting Error:",
              "There is an error with the \"setMainScriptFilename\" setting.", 500};
    case Refusal::viewValue:
      return {"Error:", "Not a valid value for the \"View\" QueryString parameter - (L).", 400};
    case Refusal::treeModeValue:
      return {"Error:",
              "Not a valid value for the \"Tree View Mode\" QueryString parameter - (TVM).", 400};
    case Refusal::folderCharacters:
      return {"Error:",
              "There are illegal character(s) in the value for the \"Folder\" QueryString "
              "parameter - (F).",
              400};
    case Refusal::folderMissing:
      return {"Error:", "Directory not found.", 404};
    case Refusal::treeViewDisabled:
      return {"Script Setting Error:", "Tree View is set to disabled.", 403};
    case Refusal::otherView:
      return {"Error:", "Not a valid view setting.", 400};
    case Refusal::startDirPath:
      return {"Script Setting Error:", "setStartingDirectory path error.", 500};
    case Refusal::outsideWebRoot:
      return {"Script Setting Error:", "setStartingDirectory path outside of root webpath.", 500};
    case Refusal::folderHidden:
      return {"Error:", "Folder not found.", 404};
    case Refusal::none:
    case Refusal::pageEnded:
      break;
  }
  return {"", "", 200};
}

}  // namespace quorvel
