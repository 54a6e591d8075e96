#pragma once

#include <string_view>

#include "port/file_system.h"

namespace quorvel {

// What the hiding settings hide, judged by the attributes that the file-system port gives.
// The server's own answers ask this too, so that they never show what the listing hides.
struct Hiding {
  bool hiddenSystemFiles = false;  // HideHiddenSystemFiles
  bool hiddenFolders = false;      // HideHiddenFolders

  // A folder, the listed one or one below it.
  bool hidesFolder(int attributes) const {
    return hiddenFolders && (attributes & kAttrHidden) != 0;
  }
  bool hidesFile(int attributes) const {
    return hiddenSystemFiles && (attributes & (kAttrHidden | kAttrSystem)) != 0;
  }
};

// What decides whether a file is one of the page's own companion files.
struct SupportFileContext {
  std::string_view currentFolderPath;  // lower-cased, ending in a separator
  std::string_view imagesFolderPath;
  std::string_view scriptFolderPath;
  bool imagesPathSet = false;
  std::string_view mainScriptFilename;
  std::string_view framesetFilename;
  std::string_view toolbarFilename;
  const PathStyle* style = nullptr;
};

bool isSupportFile(std::string_view name, std::string_view path, const SupportFileContext& context);

// Whether an entry of one folder is shown: every form of the listing asks this, and nothing
// else, before it writes an entry.
class Visibility {
 public:
  Visibility(Hiding hiding, SupportFileContext supportFiles)
      : hiding_(hiding), supportFiles_(supportFiles) {}

  // Neither hidden nor a companion file.
  bool showsFile(const FileEntry& file) const {
    return !hiding_.hidesFile(file.attributes) &&
           !isSupportFile(file.name, file.path, supportFiles_);
  }
  bool showsSubfolder(const FolderEntry& subfolder) const {
    return !hiding_.hidesFolder(subfolder.attributes);
  }

 private:
  Hiding hiding_;
  SupportFileContext supportFiles_;
};

}  // namespace quorvel
