#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "component/list.h"
#include "component/listing.h"

namespace quorvel {

// The tree page over the listing model: pieces written in the order the page shows them, and
// an error found after the head written where it is found.
class TreePage {
 public:
  TreePage(Listing& listing, const Clock& clock)
      : listing_(listing), settings_(listing.settings), request_(listing.request()),
        response_(listing.response()), server_(listing.server()), clock_(clock) {}

  // Initialize's page for a request that `refusal` refuses, or else the whole page.
  void write(Refusal refusal);

 private:
  // Page stages.
  void writeRefusalPage(Refusal refusal);
  std::string traversalMessage();
  void writePageHead();
  // The head of every page, with the page's own style rules.
  void writeHead(const std::string& styleRules);
  void completePage();
  void writeErrorPage(const std::string& title, const std::string& message);
  void writePageEnd();

  // Listing stages.
  void writeListing();
  void writeListingError(Refusal refusal);
  std::string backLink();
  void writeTree(ListingModel& model);
  void writeRootEntry(const PathStyle& style, const std::string& listedPath,
                      const std::string& listedTitle);
  // The path's names as the disk spells them, with "" for the root; throws for a name of f
  // that the listed path does not hold, once the entries before it are written.
  std::vector<std::string> writePathEntries(const ListingModel& model);
  // The listed folder's own entry, a link to its parent; `shown` holds the path's names as
  // the disk spells them.
  void writeCurrentFolderEntry(const std::vector<std::string>& shown, const std::string& name,
                               const std::string& listedTitle);
  void writeExpandedPath(ListingModel& model, const std::string& listedPath);
  void writeChildEntries(const std::vector<const FolderEntry*>& subfolders,
                         const std::string& indent);
  void writeSiblingEntries(const std::vector<const FolderEntry*>& subfolders,
                           const std::string& indent, const std::string& levelPath,
                           const std::string& listedPath, const PathStyle& style);
  void writeSubfolderEntry(const FolderEntry& subfolder, const std::string& indent,
                           const std::string& fPart);
  void writeFileEntries(const std::vector<const FileEntry*>& files, const std::string& indent);
  std::string folderLinkStart(const std::string& indent, const std::string& fPart) const;
  // The toggle and icon images of a folder entry; titleAndEnd follows the icon's title="
  std::string toggleAndIcon(std::string_view toggle, std::string_view icon,
                            std::string_view titleAndEnd) const;
  std::string formatSize(std::optional<std::uint64_t> size) const;
  std::string folderSummary(const ShownEntries& shown) const;

  Listing& listing_;
  const ListSettings& settings_;
  const ListingRequest& request_;
  Response& response_;
  Server& server_;
  const Clock& clock_;
  double startReading_ = 0;
};

}  // namespace quorvel
