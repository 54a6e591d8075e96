#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "hosts/posix/reachability.h"
#include "views/details_view.h"

namespace quorvel {

// Markdown as CommonMark in HTML, with raw HTML left out and links of unsafe schemes
// (javascript:, vbscript:, file:, data: but images) emptied, as libcmark's safe mode does; a
// relative link or image leads below folderAddress, so that it reaches what it names beside
// the README.
std::string markdownFragment(std::string_view markdown, std::string_view folderAddress);

// A README as the details view shows it, read as the server would send it: Markdown (".md")
// rendered, any other as preformatted text.
class ReadmeFiles final : public ReadmeSource {
 public:
  explicit ReadmeFiles(Reachability rule) : rule_(std::move(rule)) {}
  std::optional<std::string> fragment(const FileEntry& file,
                                      std::string_view folderAddress) const override;

 private:
  Reachability rule_;
};

}  // namespace quorvel
