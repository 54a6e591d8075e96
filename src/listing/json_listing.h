#pragma once

#include <string>
#include <string_view>

namespace quorvel {

// The body of a JSON listing that is refused or fails: one object with the message and the
// status.
std::string jsonError(int status, std::string_view message);

}  // namespace quorvel
