#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hosts/http/mime_types.h"
#include "hosts/http/route.h"

namespace quorvel {

// The listing's f of the folder that a request's names lead to ("" for the listed tree's
// root), when it lies in the tree that the starting directory lists and f names it as the
// listing takes f; nullopt otherwise. A relative starting directory lies beside the page, in
// "/".
std::optional<std::string> listedFolderOf(std::string_view startingDirectory,
                                          const std::vector<std::string>& names);

// A folder's URL, as people paste it, opens the frameset on that folder; only a folder that
// the listing shows: one that it hides is as missing as a hidden file.
class FolderRedirect final : public RouteHandler {
 public:
  explicit FolderRedirect(const ServeShared& shared) : shared_(shared) {}
  void answer(h2o_req_t* req, RoutedRequest& request) override;

 private:
  const ServeShared& shared_;
};

// A file of the mounts; the site's frameset for "/". The file that the reachability rule
// opened is the one sent, from its descriptor, never from its path resolved again. A name
// that is no file may be a folder.
class FileHandler final : public RouteHandler {
 public:
  FileHandler(const ServeShared& shared, FolderRedirect& folders, const MimeTypes& types)
      : shared_(shared), folders_(folders), types_(types) {}
  void answer(h2o_req_t* req, RoutedRequest& request) override;

 private:
  void send(h2o_req_t* req, ServableFile& file);

  const ServeShared& shared_;
  FolderRedirect& folders_;
  const MimeTypes& types_;
};

}  // namespace quorvel
