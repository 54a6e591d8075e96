#include "hosts/http/client_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

namespace quorvel {

std::string clientAddress(h2o_socket_t* socket) {
  sockaddr_storage address{};
  socklen_t length = h2o_socket_getpeername(socket, reinterpret_cast<sockaddr*>(&address));
  char text[INET6_ADDRSTRLEN] = "-";
  if (length != 0 && address.ss_family == AF_INET6) {
    const in6_addr& v6 = reinterpret_cast<sockaddr_in6*>(&address)->sin6_addr;
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
      inet_ntop(AF_INET, v6.s6_addr + 12, text, sizeof text);
    } else {
      inet_ntop(AF_INET6, &v6, text, sizeof text);
    }
  } else if (length != 0 && address.ss_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&address)->sin_addr, text, sizeof text);
  }
  return text;
}

}  // namespace quorvel
