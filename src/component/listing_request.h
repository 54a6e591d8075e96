#pragma once

#include <string>
#include <vector>

#include "core/values.h"

namespace quorvel {

// What the intake read of one request and derived from it and the settings, before anything
// was written.
struct ListingRequest {
  std::vector<std::string> arrScriptNameParts;
  std::string strScriptFileName;  // the page's own file name, as a URL path
  Value qsFolder;  // f as received
  Value qsView;
  Value qsId;
  Value qsTt;
  Value qsTreeViewMode;
  std::string strWebRootPath;
  std::string strStartDirPath;
  std::string strFolder;         // qsFolder below the starting directory: with its leading "/"
  std::string strFolderEncoded;  // strFolder URL-encoded
  std::string strFolderPath;     // the physical path of the folder to list
  std::string strScriptFolderPath;
  std::string strImagesFolderPath;
  std::string strCurrentFolderPath;
};

}  // namespace quorvel
