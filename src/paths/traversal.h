#pragma once

#include <string_view>

namespace quorvel {

// Whether a folder parameter tries to leave the starting directory or reach a folder by an
// irregular path: a "." or ".." step, a leading "\", "." or "/.", a trailing separator or
// dot, or a doubled "/".
bool isTraversalAttempt(std::string_view folder);

}  // namespace quorvel
