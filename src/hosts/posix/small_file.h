#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <functional>
#include <string>

#include "core/errors.h"

namespace quorvel {

// Why a file was not read: what follows its path in a message ("is a folder, not a file").
struct SmallFileError : Error {
  using Error::Error;
};

// The whole content of the regular file at path, at most mostBytes long. The file is opened
// without blocking and checked on the open descriptor, so a FIFO, a device or a folder is
// refused without being read, whatever the path named when it was looked at. check, when
// given, sees that descriptor's status before a byte is read, and may throw.
std::string readSmallFile(const std::string& path, std::size_t mostBytes,
                          const std::function<void(const struct stat&)>& check = {});

}  // namespace quorvel
