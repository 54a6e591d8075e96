#pragma once

#include <string>

#include "hosts/http/h2o_api.h"

namespace quorvel {

// The client's address as a log shows it (an IPv4 client of a dual-stack socket as IPv4), or
// "-" when the socket has none: the one place the server takes it, for the access log and
// for what it counts by client.
std::string clientAddress(h2o_socket_t* socket);

}  // namespace quorvel
