#include "hosts/http/client_connections.h"

#include <arpa/inet.h>
#include <netinet/in.h>

namespace quorvel {

std::string clientAddress(const sockaddr* address, socklen_t length) {
  char text[INET6_ADDRSTRLEN] = "-";
  if (length != 0 && address->sa_family == AF_INET6) {
    const in6_addr& v6 = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
      inet_ntop(AF_INET, v6.s6_addr + 12, text, sizeof text);
    } else {
      inet_ntop(AF_INET6, &v6, text, sizeof text);
    }
  } else if (length != 0 && address->sa_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text,
              sizeof text);
  }
  return text;
}

bool ClientConnections::admit(const std::string& client) {
  std::lock_guard lock(mutex_);
  int& open = open_[client];
  if (open >= most_) return false;
  ++open;
  return true;
}

// An address without connections takes no room.
void ClientConnections::release(const std::string& client) {
  std::lock_guard lock(mutex_);
  const auto found = open_.find(client);
  if (found != open_.end() && --found->second <= 0) open_.erase(found);
}

}  // namespace quorvel
