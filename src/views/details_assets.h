#pragma once

#include <string_view>

namespace quorvel {

// The details page's style sheet and script, written into every page: one request a page
// for either host, nothing a web server in front must be told to serve, and a kept page
// that is whole.
extern const std::string_view kDetailsStyle;
extern const std::string_view kDetailsScript;

// The icon class of a row by the kind of its entry, one letter as it stands in every row: "d"
// a folder, and for a file by its extension "i" image, "t" text, "z" archive, "a" audio,
// "v" video, "c" code, "o" other.
std::string_view fileKind(std::string_view name);
inline constexpr std::string_view kFolderKind = "d";

}  // namespace quorvel
