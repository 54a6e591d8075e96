#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quorvel {

// A modification time in RFC 3339, UTC ("2004-02-29T23:59:59Z"); nothing for a time outside
// the years it can write.
std::optional<std::string> rfc3339(std::optional<std::int64_t> seconds);

}  // namespace quorvel
