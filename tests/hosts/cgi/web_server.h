#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http_client.h"
#include "peer_server.h"

namespace quorvel::test {

// A GET over HTTP/1.0, so that the body comes whole, not in chunks.
HttpReply httpGet(int port, const std::string& target);

// Copies a package's configuration folder, following links (what a layout enables is links
// into it), with the replacements made in every file.
void copyLayout(const std::filesystem::path& from, const std::filesystem::path& to,
                const Replacements& replacements);

// A program in a process group of its own, ended (group and all) with the object: a web
// server's workers and the programs it starts end with it. It dies with the test too.
class ChildProcess {
 public:
  // standardInput: a descriptor to give the program as its standard input, or -1.
  ChildProcess(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
               int standardInput = -1);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // False once the program has exited.
  bool running();
  // Sends the signal to the program alone and waits for its end: waitpid's status.
  int endBy(int signal);

 private:
  pid_t pid_ = 0;
  std::optional<int> status_;  // once waited for
};

// A listening socket bound to the path, for whoever may connect (as a systemd socket with
// SocketMode=0666 would be); closed with the object.
class ListeningUnixSocket {
 public:
  explicit ListeningUnixSocket(const std::filesystem::path& path);
  ~ListeningUnixSocket();
  ListeningUnixSocket(const ListeningUnixSocket&) = delete;
  ListeningUnixSocket& operator=(const ListeningUnixSocket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Waits until something accepts connections on the socket file, then lets anyone connect.
void awaitUnixSocket(const std::filesystem::path& path, ChildProcess& owner);
// The same, the socket file left as its owner made it.
void awaitListening(const std::filesystem::path& path, ChildProcess& owner);
// True when something accepts connections on the socket file.
bool acceptsOn(const std::filesystem::path& path);

// The numeric ids of a user, when this process may hand files to others (it runs as root).
struct Owner {
  uid_t uid;
  gid_t gid;
};
std::optional<Owner> ownerToGive(const char* user);

}  // namespace quorvel::test
