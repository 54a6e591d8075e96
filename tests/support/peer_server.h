#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace quorvel::test {

// A web server of Debian's (lighttpd, nginx) run by a test on a free port of 127.0.0.1, in the
// foreground, stopped with the object. It dies with the test process too, so a test that
// crashes leaves no server behind.
class PeerServer {
 public:
  // command(port) writes the server's configuration for that port and returns its command
  // line; the server's standard error goes to errorLog. Up to five free ports are tried, as
  // another program may take one first. Throws when the server does not start.
  PeerServer(const std::function<std::vector<std::string>(int port)>& command,
             std::filesystem::path errorLog);
  ~PeerServer();
  PeerServer(const PeerServer&) = delete;
  PeerServer& operator=(const PeerServer&) = delete;

  int port() const { return port_; }
  std::string errorLog() const;

  // Waits until ready() holds, for what a server makes after it listens; throws, with the
  // error log, when the server ends first.
  void await(const std::function<bool()>& ready, const std::string& what);

 private:
  void start(const std::vector<std::string>& argv);
  bool awaitListening();
  bool ended();
  void stop();

  std::filesystem::path errorLog_;
  pid_t pid_ = 0;
  int port_ = 0;
};

// Pairs of texts: each first text is replaced by its second.
using Replacements = std::vector<std::pair<std::string, std::string>>;
std::string replaced(std::string text, const Replacements& replacements);

// The same; throws when one of the texts is not there, so that a configuration whose layout
// changed fails loudly rather than runs unedited.
std::string edited(const std::string& text, const Replacements& replacements);

// The text with every "@NAME@" replaced by the value given for NAME.
std::string filledTemplate(std::string text, const Replacements& fields);

}  // namespace quorvel::test
