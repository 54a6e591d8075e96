#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "port/web_host.h"

namespace quorvel {

class Listing;
struct ListSettings;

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

  // What the other forms of the listing (src/views) start from: this object's settings and
  // requests, taken by the same rules as the page's.
  Listing& listing() { return *listing_; }

 private:
  ListSettings& settings();

  // Host objects.
  ObjectContext* ObjectContext_;
  std::shared_ptr<Response> Response_;
  std::shared_ptr<Request> Request_;
  std::shared_ptr<Server> Server_;
  Clock clock_;
  std::unique_ptr<Listing> listing_;
};

}  // namespace quorvel
