#pragma once

#include <string>
#include <string_view>

namespace quorvel {

class List;

// The listed folder's entries as JSON (UTF-8) in place of the page: its subfolders, then its
// files, as the page shows them and where the page links them; a folder links to its own
// JSON listing by the page's link followed by folderLinkEnd. What the page refuses is a JSON
// error object, and its status is the response's.
void writeJsonListing(List& list, const std::string& folderLinkEnd);

// The body of a JSON listing that is refused or fails: one object with the message and the
// status.
std::string jsonError(int status, std::string_view message);

}  // namespace quorvel
