#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "port/file_system.h"

namespace quorvel {

class List;

// A folder's README as the host reads and renders it: the component reads no file's content.
class ReadmeSource {
 public:
  virtual ~ReadmeSource() = default;
  // The file as an HTML fragment that is safe inside the page, its relative links and images
  // leading below folderAddress (the folder's own URL path, ending in "/"); nothing when it
  // cannot be shown in the page (grown too large, unreadable), and the page links it instead.
  virtual std::optional<std::string> fragment(const FileEntry& file,
                                              std::string_view folderAddress) const = 0;
};

// A README is shown in the page up to this size, and linked past it.
inline constexpr std::uint64_t kMostReadmeBytes = 256 * 1024;

struct DetailsOptions {
  std::string archivePath;  // the folder download's address ("/archive"); "" offers none
  const ReadmeSource* readme = nullptr;  // null: a README is linked, not shown
};

// The listed folder as a table in place of the tree page (HTML5, UTF-8): breadcrumbs, its
// subfolders and then its files with size, time and type, sorted and filtered as its address
// asks (sort/order or C/O, and q), the counts, and its README. Its links, what it shows and
// what it refuses are the listing's; a refusal is this view's error page with the status the
// JSON listing gives.
void writeDetailsView(List& list, const DetailsOptions& options);

// The query values the details view reads beyond the page's own.
inline constexpr std::string_view kDetailsQueryNames[] = {"sort", "order", "C", "O", "q"};

}  // namespace quorvel
