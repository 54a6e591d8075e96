// File entries: a direct link to each file with its type and size as the tool-tip; hidden
// and system files left out when asked, the page's own companion files always.
#include "page/tree_page.h"
#include "core/values.h"
#include "core/escaping.h"
#include "core/text.h"
#include "paths/size_text.h"

namespace quorvel {

// Each line is written in place into one buffer with room for its longest form: a large
// folder's page costs no allocation and no appending a piece at a time for each file.
void TreePage::writeFileEntries(const std::vector<const FileEntry*>& files,
                                const std::string& indent) {
  // How every line begins.
  const std::string lineStart = indent + "<a href=\"" + listing_.fileLink("");
  const std::string afterLink = "\" target=\"" + settings_.strFileLinkTarget + "\"><img src=\"" +
                                settings_.strImagesPath +
                                "16-2.png\" width=\"16\" height=\"16\" class=\"ftimg3\" border=\"0\" alt=\"\" title=\"";
  constexpr std::string_view afterSize = "\" /> ", lineEnd = "</a><br />\r\n";
  const std::size_t fixedBytes = lineStart.size() + afterLink.size() + 3 + kSizeTextMost +
                                 afterSize.size() + lineEnd.size();
  // Meant: a file's tool-tip shows a point whatever the server's separator; the summary does not.
  const char separator = server_.decimalSeparator() == ',' ? '.' : server_.decimalSeparator();
  std::string line;
  for (const FileEntry* entry : files) {
    const FileEntry& file = *entry;
    const std::size_t most = fixedBytes + file.name.size() * (kUrlPathGrowth + kMarkupGrowth) +
                             file.type.size() * kMarkupGrowth;
    if (line.size() < most) line.resize(most);
    char* out = writeText(line.data(), lineStart);
    out = writeText(writeUrlPath(out, file.name), afterLink);
    out = writeText(writeMarkup(out, file.type), " - ");
    if (file.size) out = writeSize(out, *file.size, separator);
    out = writeText(writeMarkup(writeText(out, afterSize), file.name), lineEnd);
    response_.Write(std::string_view(line.data(), static_cast<std::size_t>(out - line.data())));
  }
}

std::string TreePage::formatSize(std::optional<std::uint64_t> size) const {
  return quorvel::formatSize(size, server_.decimalSeparator());
}

}  // namespace quorvel
