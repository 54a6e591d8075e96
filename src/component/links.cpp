// The links that every form of the listing gives its entries.
#include "component/listing.h"
#include "core/escaping.h"

namespace quorvel {

std::string Listing::childFolderQuery(const std::string& name) const {
  return "?f=" + taken_.strFolderEncoded + "%2f" + server_->URLEncode(name);
}

// Every legal name reaches its file.
std::string Listing::fileLink(const std::string& name) const {
  std::string prefix = settings.strStartDir == "/" ? "" : settings.strStartDir;
  return prefix + encodeUrlPath(taken_.strFolder) + "/" + encodeUrlPath(name);
}

}  // namespace quorvel
