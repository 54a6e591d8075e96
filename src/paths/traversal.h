#pragma once

#include <string>
#include <string_view>

namespace quorvel {

// Whether a folder parameter tries to leave the starting directory or reach a folder by an
// irregular path: a "." or ".." step, a leading "\", "." or "/.", a trailing separator or
// dot, or a doubled "/".
bool isTraversalAttempt(std::string_view folder);

// The folder parameter as a path below the starting directory: a value that does not begin
// with "/" gets one, so that it cannot run on from the starting directory's last name
// ("/files" followed by "-old" would be the folder "/files-old").
std::string belowStartingDirectory(std::string_view folder);

}  // namespace quorvel
