#pragma once

#include <stdexcept>
#include <string>

namespace quorvel {

// Every failure that ends Initialize is one of these; the component catches none of them.
struct Error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A host operation failed (a path MapPath refuses, a missing object context).
struct HostError : Error {
  using Error::Error;
};

// The disk failed under a listing (a folder that vanished, access refused).
struct FileSystemError : Error {
  using Error::Error;
};

// A text that is not numeric was compared with a number.
struct TypeMismatch : Error {
  using Error::Error;
};

// A value the listing cannot work with (a path segment missing from the listed path).
struct InvalidArgument : Error {
  using Error::Error;
};

}  // namespace quorvel
