#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quorvel {

// A time in RFC 3339, UTC ("2004-02-29T23:59:59Z"); nothing for a time outside the years it
// can write, 0000 to 9999.
std::optional<std::string> rfc3339(std::optional<std::int64_t> seconds);
inline constexpr bool rfc3339Writable(std::int64_t seconds) {
  return seconds >= -62167219200 && seconds <= 253402300799;
}

}  // namespace quorvel
