#pragma once

#include <map>
#include <string>
#include <string_view>

// A small HTTP client for tests of servers on 127.0.0.1 (and ::1).
namespace quorvel::test {

struct HttpReply {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;

  std::string header(const std::string& name) const;
};

// Sends raw request bytes to 127.0.0.1:port and reads the reply until the server closes.
HttpReply exchange(int port, std::string_view request);
// The same, the reply's bytes as they came.
std::string rawExchange(int port, std::string_view request);
// The same to a loopback address of either family ("127.0.0.1", "::1").
std::string rawExchange(const std::string& address, int port, std::string_view request);

// The same to 127.0.0.1:port from the IPv4 loopback address `from` ("127.0.0.2").
HttpReply exchangeFrom(const std::string& from, int port, std::string_view request);

// The reply in its parts; throws when it has no whole header.
HttpReply parseReply(const std::string& raw);

// A connection held open by a test, for clients that take their time.
class ClientConnection {
 public:
  // receiveBuffer > 0 sets how much the kernel buffers for this client before the server
  // must wait, as for a client that reads slowly.
  // from, when given, is the IPv4 loopback address the client connects from.
  ClientConnection(const std::string& address, int port, int receiveBuffer = 0,
                   const std::string& from = {});
  ~ClientConnection();
  ClientConnection(const ClientConnection&) = delete;
  ClientConnection& operator=(const ClientConnection&) = delete;

  // False when the server has closed its side and the bytes cannot go.
  bool send(std::string_view bytes);
  // Up to `most` bytes once some have come; "" once the server has closed.
  std::string receive(std::size_t most = 65536);
  // Everything until the server closes the connection.
  std::string receiveAll();
  // The first reply on the connection, header and body, read to its Content-Length.
  HttpReply receiveReply();

 private:
  int fd_;
  std::string pending_;  // bytes read past the reply receiveReply returned
};

// A GET (or another method) with Host and "Connection: close"; extra lines end in "\r\n".
HttpReply request(int port, std::string_view method, std::string_view target,
                  std::string_view extraHeaders = "");
// The bytes of such a request.
std::string requestText(int port, std::string_view method, std::string_view target,
                        std::string_view extraHeaders = "");

// A port on 127.0.0.1 that was free a moment ago.
int freePort();

// Whether something accepts connections on 127.0.0.1:port.
bool accepts(int port);

// A port on 127.0.0.1 that something listens on for as long as this object lives.
class BusyPort {
 public:
  BusyPort();
  ~BusyPort();
  BusyPort(const BusyPort&) = delete;
  BusyPort& operator=(const BusyPort&) = delete;
  int port() const { return port_; }

 private:
  int fd_;
  int port_ = 0;
};

}  // namespace quorvel::test
