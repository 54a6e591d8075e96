#pragma once

#include <string>
#include <string_view>

namespace quorvel {

// A header every listing carries, page or JSON, whichever host writes it; in lower case, as
// h2o writes header names.
struct ListingHeader {
  std::string_view name;
  std::string_view value;
};

// A listing may be framed by pages of its own origin alone (the site's frameset), never by
// another site's; and a folder's address, which names the folder, goes in a Referer to pages
// of that origin only.
inline constexpr ListingHeader kListingHeaders[] = {
    {"content-security-policy", "frame-ancestors 'self'"},
    {"referrer-policy", "same-origin"},
};

// The headers as lines of a CGI answer, each ended by CRLF.
inline std::string listingHeaderLines() {
  std::string lines;
  for (const ListingHeader& field : kListingHeaders) {
    lines += std::string(field.name) + ": " + std::string(field.value) + "\r\n";
  }
  return lines;
}

}  // namespace quorvel
