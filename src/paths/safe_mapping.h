#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace quorvel {

using PathMapper = std::function<std::string(std::string_view)>;

// Maps a virtual path through `mapPath` so that "," and "*" in names survive the host's
// mapping; a blank value maps to "" without asking the host.
std::string mapPathSafe(std::string_view value, const PathMapper& mapPath);

}  // namespace quorvel
