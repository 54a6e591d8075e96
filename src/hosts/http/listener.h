#pragma once

#include <string>
#include <vector>

#include "core/errors.h"
#include "hosts/posix/posix_calls.h"

namespace quorvel {

// The server could not start: the port is taken, the address is not this machine's.
struct StartError : Error {
  using Error::Error;
};

// `count` listening TCP sockets on one literal IPv4 or IPv6 address and port, non-blocking:
// one for each event loop (SO_REUSEPORT), among which the kernel spreads the connections.
// "::" listens on every address of both families; any other IPv6 address on IPv6 alone.
// A port that anything else listens on is refused, even another server that shares ports.
// Throws StartError naming the address, the port and the reason.
std::vector<UniqueFd> openListeners(const std::string& address, int port, int count);

// Whether a failure to listen on an address means only that this machine has no such
// address family or address (no IPv6 on it), not that the port is taken.
bool isMissingAddress(const StartError& error);

}  // namespace quorvel
