#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvel::test {

// What a FastCGI application answered to one request: its standard output and standard error.
struct FastCgiReply {
  std::string out;
  std::string err;
};

using FastCgiParameters = std::vector<std::pair<std::string, std::string>>;

// The records of one responder request with these parameters and no body; keep asks the
// application to keep the connection open for the next request (FCGI_KEEP_CONN).
std::string fastCgiRecords(const FastCgiParameters& parameters, bool keep);

// A connection to the socket file that the test writes as it pleases, as a web server that
// keeps its connections would; closed with the object.
class FastCgiConnection {
 public:
  explicit FastCgiConnection(const std::filesystem::path& socket);
  ~FastCgiConnection();
  FastCgiConnection(const FastCgiConnection&) = delete;
  FastCgiConnection& operator=(const FastCgiConnection&) = delete;

  void send(std::string_view bytes);
  // Reads up to the request's END_REQUEST record.
  FastCgiReply reply();

 private:
  int fd_;
  std::string received_;  // read but not yet taken
};

// Sends one responder request with these parameters and no body over a new connection to the
// socket file, as a web server would, and reads the reply to its end.
FastCgiReply fastCgiRequest(const std::filesystem::path& socket, const FastCgiParameters& parameters);

}  // namespace quorvel::test
