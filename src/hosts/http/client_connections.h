#pragma once

#include <mutex>
#include <string>
#include <unordered_map>

#include "hosts/http/client_address.h"

namespace quorvel {

// The open connections of each client address, for all event loops, so that one client
// cannot take the connections the server has for all. A trusted proxy's connections carry
// many clients, so they are not bounded here. Safe from any thread.
class ClientConnections {
 public:
  ClientConnections(int most, const TrustedProxies& proxies) : most_(most), proxies_(proxies) {}

  // Counts one more for the address, unless it holds its most already: false.
  bool admit(const std::string& client);
  void release(const std::string& client);

 private:
  bool unbounded(const std::string& client) const;

  const int most_;
  const TrustedProxies& proxies_;
  std::mutex mutex_;
  std::unordered_map<std::string, int> open_;
};

}  // namespace quorvel
