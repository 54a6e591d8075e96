#pragma once

#include <cstdint>
#include <string>

namespace quorvel {

// A List's settings as its setters assign them. Settings are write-only to the page script;
// the intake changes two of them for the rest of the object's life.
struct ListSettings {
  std::string strStartDir;
  std::string strProgramFilesPath;
  std::string strFramesetFilename;
  std::string strToolbarFilename;
  std::string strMainScriptFilename;
  std::string strPageTitle;
  bool bolIsItVirtualDir = false;
  std::string strImagesPath;
  bool bolShowPropertiesInTreeView = false;
  bool bolTimeScript = false;
  std::int16_t intAlertOrText = 0;
  std::int16_t intTreeViewMode = 0;
  bool bolDisableTreeView = false;
  std::string strFolderLinkTarget;
  std::string strFileLinkTarget;
  bool bolHideHiddenSystemFiles = false;
  bool bolHideHiddenFolders = false;
};

}  // namespace quorvel
