/*
 * Folds paths for comparing names and tells a network share by its two leading backslashes.
 */
#include "host/file_system.h"

namespace quorvel {

std::string PathStyle::fold(std::string_view path) const {
  std::string out(path);
  if (caseInsensitive()) {
    for (char& c : out) {
      // Only ASCII letters change, so the bytes of other UTF-8 characters stay as they are.
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return out;
}

bool BackslashPathStyle::isNetworkShare(std::string_view physicalPath) const {
  return physicalPath.substr(0, 2) == "\\\\";
}

const BackslashPathStyle& BackslashPathStyle::instance() {
  static const BackslashPathStyle style;
  return style;
}

}  // namespace quorvel
