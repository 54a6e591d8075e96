#include "hosts/http/client_connections.h"

namespace quorvel {

bool ClientConnections::unbounded(const std::string& client) const {
  const std::optional<IpAddress> address = parseIpAddress(client);
  return address && proxies_.trusts(*address);
}

bool ClientConnections::admit(const std::string& client) {
  if (unbounded(client)) return true;
  std::lock_guard lock(mutex_);
  int& open = open_[client];
  if (open >= most_) return false;
  ++open;
  return true;
}

// An address without connections takes no room.
void ClientConnections::release(const std::string& client) {
  if (unbounded(client)) return;
  std::lock_guard lock(mutex_);
  const auto found = open_.find(client);
  if (found != open_.end() && --found->second <= 0) open_.erase(found);
}

}  // namespace quorvel
