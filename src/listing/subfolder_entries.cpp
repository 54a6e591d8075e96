// Subfolder entries: the listed folder's children, and in the expanded mode the siblings
// of every folder on the path, leaving out those on the path itself.
#include "page/tree_page.h"
#include "core/escaping.h"

namespace quorvel {

void TreePage::writeChildEntries(const std::vector<const FolderEntry*>& subfolders,
                                 const std::string& indent) {
  for (const FolderEntry* subfolder : subfolders) {
    writeSubfolderEntry(*subfolder, indent, listing_.childFolderQuery(subfolder->name));
  }
}

void TreePage::writeSiblingEntries(const std::vector<const FolderEntry*>& subfolders,
                                   const std::string& indent, const std::string& levelPath,
                                   const std::string& listedPath, const PathStyle& style) {
  const std::string separator(1, style.separator());
  const std::string listed = style.fold(listedPath) + separator;
  for (const FolderEntry* subfolder : subfolders) {
    if (listed.find(style.fold(subfolder->path) + separator) != std::string::npos) continue;
    std::string relative = levelPath.empty() ? subfolder->name : levelPath + "/" + subfolder->name;
    writeSubfolderEntry(*subfolder, indent, "?f=/" + server_.URLEncode(relative));
  }
}

void TreePage::writeSubfolderEntry(const FolderEntry& subfolder, const std::string& indent,
                                   const std::string& fPart) {
  bool hidden = (subfolder.attributes & kAttrHidden) != 0;
  std::string kindAndIcon = hidden ? "Hidden Folder" : "Folder";
  response_.Write(folderLinkStart(indent, fPart) +
                  toggleAndIcon("quorvel2.gif", hidden ? "16-1-0.png" : "16-0-0.png",
                                kindAndIcon + "\" /> ") +
                  escapeMarkup(subfolder.name) + "</a><br />\r\n");
}

}  // namespace quorvel
