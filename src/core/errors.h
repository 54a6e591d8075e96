#pragma once

#include <stdexcept>
#include <string>

namespace quorvel {

// Every failure this program raises is one of these: the component's end Initialize, which
// catches none of them; the ports add the failures of a host and of the disk, and the hosts
// their own (a page script, a password file, a port that cannot be listened on).
struct Error : std::runtime_error {
  using std::runtime_error::runtime_error;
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
