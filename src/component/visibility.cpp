#include "component/visibility.h"

#include <array>
#include <string>

namespace quorvel {
namespace {

constexpr std::array<std::string_view, 20> kFixedNames = {
    "settings.asp", "pngbehavior.asp", "style.css",     "close.gif",
    "quorvel1.gif", "quorvel2.gif",    "quorvel6.gif",  "back.gif",
    "favorites.png", "fileViewTree.gif", "refresh.gif", "blank.gif",
    "16-0-0.png",   "16-0-1.png",      "16-1-0.png",    "16-1-1.png",
    "16-2.png",     "powered.gif",     "forward.gif",   "highlight.png"};

bool isImageName(std::string_view entry) {
  std::size_t dot = entry.rfind('.');
  std::string_view extension = dot == std::string_view::npos ? entry : entry.substr(dot + 1);
  return extension == "gif" || extension == "png";
}

bool matches(std::string_view entry, std::string_view name, std::string_view path,
             const SupportFileContext& c) {
  if (!c.imagesPathSet) return entry == name;
  std::string_view folder = isImageName(entry) ? c.imagesFolderPath : c.scriptFolderPath;
  return c.style->fold(std::string(folder) + std::string(entry)) == c.style->fold(path);
}

}  // namespace

bool isSupportFile(std::string_view name, std::string_view path, const SupportFileContext& c) {
  if (c.currentFolderPath != c.imagesFolderPath && c.currentFolderPath != c.scriptFolderPath) {
    return false;
  }
  for (std::string_view entry : {c.mainScriptFilename, c.framesetFilename, c.toolbarFilename}) {
    if (matches(entry, name, path, c)) return true;
  }
  for (std::string_view entry : kFixedNames) {
    if (matches(entry, name, path, c)) return true;
  }
  return false;
}

}  // namespace quorvel
