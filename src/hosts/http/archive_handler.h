#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "hosts/http/archive_download.h"
#include "hosts/http/route.h"

namespace quorvel {

// A listed folder's tree as one archive. The walk begins on a page thread as a page would: f
// is checked and its folder opened there, not on the loop. A whole tree read once would fill
// the folder cache with folders that no page asked for, so the archive reads its folders
// afresh.
class ArchiveHandler final : public RouteHandler {
 public:
  // mostEntries: the bound on one archive's entries.
  ArchiveHandler(const ServeShared& shared, std::uint64_t mostEntries)
      : shared_(shared), mostEntries_(mostEntries) {}
  void answer(h2o_req_t* req, RoutedRequest& request) override;

 private:
  // How the walk began, made on a page thread.
  struct Begun {
    std::shared_ptr<FolderArchive> archive;
    TreeWalk::Start start = TreeWalk::Start::walking;
    std::exception_ptr failure;
  };

  Begun begin(const std::shared_ptr<BasicRequest>& request,
              const FolderArchive::Shape& shape) const noexcept;
  void deliver(h2o_req_t* req, Begun& begun, const ArchiveAnswer& answer,
               const std::string& line) const noexcept;

  const ServeShared& shared_;
  const std::uint64_t mostEntries_;
};

}  // namespace quorvel
