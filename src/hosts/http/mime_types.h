#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/errors.h"

namespace quorvel {

// The table of content types cannot be read. The server does not start without it: the
// site's pages and style sheet would go out as application/octet-stream, and browsers would
// offer to save them instead of showing them.
struct MimeTypesError : Error {
  using Error::Error;
};

// The Content-Type of each file, by the extension of its name (letter case aside), from a
// table in the format of Debian's /etc/mime.types (package media-types): a type, then the
// extensions that name it; "#" begins a comment. An extension listed twice has the type of its
// later line, as other servers reading this table give it. Text types are sent as UTF-8.
// A compressed tar archive ".tar.gz" or ".tgz" is application/gzip whatever the table says; a
// name without a known extension is application/octet-stream.
class MimeTypes {
 public:
  static constexpr std::string_view kSystemTable = "/etc/mime.types";

  // Reads the whole table once; MimeTypesError, in one line naming the file, when it cannot.
  explicit MimeTypes(const std::filesystem::path& table);

  // The type for a file name; a path's folders play no part.
  std::string_view typeOf(std::string_view fileName) const;

 private:
  std::unordered_map<std::string, std::string> types_;  // by lower-case extension
};

}  // namespace quorvel
