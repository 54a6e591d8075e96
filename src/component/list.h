#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include "port/file_system.h"
#include "port/web_host.h"

namespace quorvel {

struct SupportFileContext;

// What keeps a listing from being made, in the order the page tests it: the request and the
// settings first, then the folder.
enum class Refusal {
  none,
  traversal,
  pageEnded,  // by an earlier call: nothing more is written
  mainScriptSetting,
  viewValue,
  folderCharacters,
  folderMissing,
  treeViewDisabled,
  otherView,
  startDirPath,
  outsideWebRoot,
  folderHidden,
};

// Seconds with fractions from any clock; only differences of two readings are used.
using Clock = std::function<double()>;
Clock steadyClock();

// Turns one request into one listing page. Settings are write-only; Initialize writes the page.
class List {
 public:
  // Throws HostError when there is no object context.
  explicit List(ObjectContext* context, Clock clock = steadyClock());
  ~List();
  List(const List&) = delete;
  List& operator=(const List&) = delete;

  std::string VersionInfo() const;
  void Initialize();
  // The listed folder's entries as JSON (UTF-8) in place of the page, chosen, ordered and
  // linked by the page's own rules; a folder links to its own JSON listing by the page's link
  // followed by folderLinkEnd. What the page refuses is a JSON error object, and its status
  // is the response's.
  void InitializeJson(const std::string& folderLinkEnd);
  void setStartingDirectory(std::string strStartDir);
  void setProgramFilesPath(std::string strProgramFilesPath);
  void setFramesetFilename(std::string strFramesetFilename);
  void setToolbarFilename(std::string strToolbarFilename);
  void setMainScriptFilename(std::string strMainScriptFilename);
  void setPageTitle(std::string strPageTitle);
  void setIsItVirtualDir(bool bolIsItVirtualDir);
  void setImagesPath(std::string strImagesPath);
  void setShowPropertiesInTreeView(bool bolShowPropertiesInTreeView);
  void setTimeScript(bool bolTimeScript);
  void setAlertOrText(std::int16_t intAlertOrText);
  void setTreeViewMode(std::int16_t intTreeViewMode);
  void setDisableTreeView(bool bolDisableTreeView);
  void setFolderLinkTarget(std::string strFolderLinkTarget);
  void setFileLinkTarget(std::string strFileLinkTarget);
  void setHideHiddenSystemFiles(bool bolHideHiddenSystemFiles);
  void setHideHiddenFolders(bool bolHideHiddenFolders);

  // The tree below the folder that f names, one entry at a time, as the pages of that folder
  // and of the folders below it show it: for a host that sends the tree as one download.
  struct TreeEntry {
    std::string relativePath;  // below the folder f names, names joined by "/"
    std::string physicalPath;
    bool isFolder = false;
  };
  enum class TreeStart { walking, badRequest, notFound, settingError };
  // Reads the request and opens f's folder by the page's own tests; whatever their error
  // pages write is not part of the walk. walking: nextTreeEntry goes through the tree.
  TreeStart startTree();
  // A folder comes before what it holds; each folder's files, then its subfolders, in the
  // page's order. Only what the folder's own page lists, and no folder inside itself, as a
  // link can make one. Throws FileSystemError when a folder cannot be read.
  std::optional<TreeEntry> nextTreeEntry();

 private:
  // A folder of the walk, and how far the walk has gone through it.
  struct TreeLevel {
    std::unique_ptr<Folder> folder;
    std::string relativePath;
    std::string currentFolderPath;  // as strCurrentFolderPath is for its own page
    std::size_t nextFile = 0;
    std::size_t nextSubfolder = 0;
  };

  // Page stages.
  // Reads the request and derives the paths, unless it is refused: what every listing does
  // before it writes.
  Refusal takeRequest();
  void readRequest();
  Refusal requestRefusal() const;
  void writeRefusalPage(Refusal refusal);
  void derivePaths();
  std::string traversalMessage();
  void writePageHead();
  // The head of every page, with the page's own style rules.
  void writeHead(const std::string& styleRules);
  void completePage();
  void writeErrorPage(const std::string& title, const std::string& message);
  void writePageEnd();
  bool viewEqualsZero() const;

  // Listing stages.
  void writeListing(const std::string& folderPath);
  struct ListedFolder {
    std::unique_ptr<Folder> folder;  // null when refused
    Refusal refusal = Refusal::none;
  };
  ListedFolder openListedFolder(FileSystem& fs, const std::string& folderPath);
  void writeListingError(Refusal refusal);
  std::string backLink();
  void writeTree(FileSystem& fs, Folder& folder);
  void writeRootEntry(const PathStyle& style, const std::string& listedPath,
                      const std::string& listedTitle);
  std::vector<std::string> writePathEntries(const PathStyle& style,
                                            const std::vector<std::string>& segments,
                                            const std::string& listedPath);
  // The listed folder's own entry, a link to its parent; `shown` holds the path's names as
  // the disk spells them.
  void writeCurrentFolderEntry(const std::vector<std::string>& shown, const std::string& name,
                               const std::string& listedTitle);
  void writeExpandedPath(FileSystem& fs, const std::vector<std::string>& segments,
                         const std::string& listedPath);
  void writeChildEntries(const std::vector<FolderEntry>& subfolders, const std::string& indent);
  void writeSiblingEntries(const std::vector<FolderEntry>& subfolders, const std::string& indent,
                           const std::string& levelPath, const std::string& listedPath,
                           const PathStyle& style);
  void writeSubfolderEntry(const FolderEntry& subfolder, const std::string& indent,
                           const std::string& fPart);
  // The f part of a link to a subfolder of the listed folder.
  std::string childFolderQuery(const std::string& name) const;
  void writeFileEntries(const std::vector<FileEntry>& files, const std::string& indent);
  std::string folderLinkStart(const std::string& indent, const std::string& fPart) const;
  // The toggle and icon images of a folder entry; titleAndEnd follows the icon's title="
  std::string toggleAndIcon(std::string_view toggle, std::string_view icon,
                            std::string_view titleAndEnd) const;
  bool isHiddenFromListing(const FileEntry& file) const;
  bool isHiddenFromListing(const FolderEntry& subfolder) const;
  std::string fileLink(const std::string& name) const;

  // JSON listing stages.
  void writeJsonEntries(Folder& folder, const std::string& folderLinkEnd);
  void writeJsonRefusal(Refusal refusal);

  // Shared operations.
  bool isTraversalAttempt() const;
  std::string mapPathSafe(const std::string& value);
  std::string formatSize(std::optional<std::uint64_t> size) const;
  // Whether a file appears on the page: neither left out as hidden nor a companion file.
  bool isListedFile(const FileEntry& file, const SupportFileContext& supportFiles) const;
  SupportFileContext supportFileContext() const;
  std::string folderSummary(const std::vector<FileEntry>& files,
                            const std::vector<FolderEntry>& subfolders) const;

  // Tree walk stages.
  bool enterSubfolder(const FolderEntry& subfolder, const std::string& relativePath);

  // Host objects.
  ObjectContext* ObjectContext_;
  std::shared_ptr<Response> Response_;
  std::shared_ptr<Request> Request_;
  std::shared_ptr<Server> Server_;
  Clock clock_;

  // Settings.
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

  // Per-request state.
  std::vector<std::string> arrScriptNameParts;
  std::string strScriptFileName;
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
  bool bolPageEnded = false;
  double startReading_ = 0;
  std::unique_ptr<FileSystem> treeFileSystem_;
  std::vector<TreeLevel> treeLevels_;  // from f's folder down to the one being walked
};

}  // namespace quorvel
