#pragma once

#include <sys/socket.h>

#include <mutex>
#include <string>
#include <unordered_map>

namespace quorvel {

// The address a client is known by, as a log shows it (an IPv4 client of a dual-stack socket
// as IPv4; "-" for none): the one place a connection's client is told, for the log and for
// the bound on each client's connections.
std::string clientAddress(const sockaddr* address, socklen_t length);

// The open connections of each client address, for all event loops, so that one client
// cannot take the connections the server has for all. Safe from any thread.
class ClientConnections {
 public:
  explicit ClientConnections(int most) : most_(most) {}

  // Counts one more for the address, unless it holds its most already: false.
  bool admit(const std::string& client);
  void release(const std::string& client);

 private:
  const int most_;
  std::mutex mutex_;
  std::unordered_map<std::string, int> open_;
};

}  // namespace quorvel
