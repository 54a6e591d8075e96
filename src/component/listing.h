#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "component/listing_request.h"
#include "component/refusals.h"
#include "component/settings.h"
#include "component/visibility.h"
#include "port/file_system.h"
#include "port/web_host.h"

namespace quorvel {

// A folder that the listing's checks let be listed, or why not.
struct ResolvedFolder {
  std::unique_ptr<Folder> folder;  // null when refused
  Refusal refusal = Refusal::none;
};

// What one folder shows, in the page's order: the writers read these and decide nothing again.
struct ShownEntries {
  std::vector<const FolderEntry*> subfolders;
  std::vector<const FileEntry*> files;  // neither hidden nor companion files
};

// The listed folder as every form of the listing shows it. The entries point into `folder`.
struct ListingModel {
  std::unique_ptr<FileSystem> fileSystem;
  ResolvedFolder listed;  // the folder f names; when refused, nothing below is set
  // f's names: [0] is the "" before its leading "/", each other one a level down.
  std::vector<std::string> pathSegments;
  // The names of the folders between the starting directory and the listed one, as the
  // listed folder's path spells them, up to one that it does not hold ...
  std::vector<std::string> pathEntries;
  std::optional<std::string> unmatchedSegment;  // ... which the tree page cannot draw
  ShownEntries shown;
};

// One List's requests by the component's own rules: the intake, folder resolution and
// visibility that every writer of the listing (the page, the JSON listing, the tree walk)
// starts from. What a call changes stays for the next call on the same List.
class Listing {
 public:
  Listing(Request& request, Response& response, Server& server)
      : request_(&request), response_(&response), server_(&server) {}

  ListSettings settings;

  Response& response() const { return *response_; }
  Server& server() const { return *server_; }

  // Reads the request and derives the paths, unless it is refused: what every listing does
  // before it writes. The tree page refuses an f of "/" as a traversal attempt; the listings
  // that scripts ask for take it as the root, as it plainly means.
  enum class Root { emptyOnly, slashToo };
  Refusal takeRequest(Root root = Root::emptyOnly);
  const ListingRequest& request() const { return taken_; }
  // A query value that a form of the listing reads beyond the page's own.
  Value queryValue(std::string_view name) const { return request_->QueryString(name); }
  // An error page or an early end was written: a later call writes nothing but another
  // traversal page.
  void endPage() { pageEnded_ = true; }
  bool pageEnded() const { return pageEnded_; }

  // The request's folder, read through a file system of the server's.
  ListingModel model() const;
  // The folder at the physical path, if the listing's checks, in their order, let it be listed.
  ResolvedFolder resolve(FileSystem& fs, const std::string& folderPath) const;
  // What the folder at folderPath shows; reads its entries.
  ShownEntries shownEntries(Folder& folder, std::string_view folderPath) const;
  std::vector<const FolderEntry*> shownSubfolders(Folder& folder) const;
  Hiding hiding() const {
    return {settings.bolHideHiddenSystemFiles, settings.bolHideHiddenFolders};
  }
  // The folder as its own page judges it: lower-cased, ending in the separator.
  std::string currentFolderPath(std::string_view folderPath) const;

  // The f part of a link to a subfolder of the listed folder.
  std::string childFolderQuery(const std::string& name) const;
  // A file's own address: the starting directory, then f and the name as a URL path.
  std::string fileLink(const std::string& name) const;
  std::string mapPathSafe(const std::string& value) const;
  bool viewEqualsZero() const;

 private:
  void readRequest();
  Refusal requestRefusal() const;
  void derivePaths();
  SupportFileContext supportFileContext(std::string_view currentFolderPath) const;

  Request* request_;
  Response* response_;
  Server* server_;
  ListingRequest taken_;
  bool pageEnded_ = false;
};

// Why f itself cannot name a folder to list: Refusal::traversal, Refusal::folderCharacters,
// or Refusal::none. The server's folder addresses ask it too.
Refusal folderParameterRefusal(std::string_view folder, const PathStyle& style);

}  // namespace quorvel
