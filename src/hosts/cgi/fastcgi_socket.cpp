#include "hosts/cgi/fastcgi_socket.h"

#include <netdb.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "hosts/posix/posix_calls.h"

namespace quorvel {
namespace {

// A backlog that lets a burst of connections wait for a free thread rather than be refused.
constexpr int kBacklog = 1024;

// The socket file this process made, as a signal handler may read it: the path and the
// identity of the file, so that a file another process put there later is not removed.
struct MadeSocketFile {
  char path[sizeof(sockaddr_un::sun_path)];
  dev_t device;
  ino_t inode;
};
MadeSocketFile made{};
volatile sig_atomic_t haveMade = 0;

// Async-signal-safe: a stop signal's handler calls it.
void removeMadeSocketFile() {
  if (!haveMade) return;
  haveMade = 0;
  struct stat status {};
  if (::lstat(made.path, &status) == 0 && S_ISSOCK(status.st_mode) &&
      status.st_dev == made.device && status.st_ino == made.inode) {
    ::unlink(made.path);
  }
}

// Installed with SA_RESETHAND: the signal raised again ends the process by its default action
// once the handler returns, with the status a service manager expects of a stop.
void onStopSignal(int signal) {
  const int error = errno;
  removeMadeSocketFile();
  ::raise(signal);
  errno = error;
}

// SIGTERM and SIGINT end the process at once, the socket file this process made removed first.
void armStopSignals() {
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGTERM, SIGINT}) ::sigaction(signal, &action, nullptr);
}

void remember(const std::string& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return;
  path.copy(made.path, sizeof made.path - 1);
  made.device = status.st_dev;
  made.inode = status.st_ino;
  static const bool registered = std::atexit(removeMadeSocketFile) == 0;
  (void)registered;
  haveMade = 1;
}

[[noreturn]] void fail(const std::string& what, int error) {
  throw FastCgiSocketError(what + ": " + std::strerror(error));
}

// A socket file left by an earlier run is replaced; any other file at the path is kept and
// the bind fails. Connections are refused until listen(), so the group is set before it.
UniqueFd listenOnPath(const std::string& path, const SocketFileAccess& access) {
  const std::string name = "cannot listen on unix:" + path;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path) fail(name, ENAMETOOLONG);
  path.copy(address.sun_path, path.size());
  struct stat status {};
  if (::lstat(path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode)) ::unlink(path.c_str());
  // Armed before the file exists: a stop between its making and the serving still removes it.
  armStopSignals();
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) fail(name, errno);
  // bind() makes the file with 0777 less the umask: under this one it has the mode asked for
  // from the start. The process has no other thread yet to make files meanwhile.
  const mode_t umask = access.mode ? ::umask(~*access.mode & 0777) : 0;
  const int bound = ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  const int bindError = errno;
  if (access.mode) ::umask(umask);
  if (bound != 0) fail(name, bindError);
  remember(path);
  if (access.group && ::lchown(path.c_str(), static_cast<uid_t>(-1), *access.group) != 0) {
    const int error = errno;
    removeMadeSocketFile();
    fail("cannot give the socket file " + path + " the group " + std::to_string(*access.group),
         error);
  }
  if (::listen(fd.get(), kBacklog) != 0) {
    const int error = errno;
    removeMadeSocketFile();
    fail(name, error);
  }
  return fd;
}

// HOST:PORT, the host a name or an address ("[::1]" for IPv6).
UniqueFd listenOnPort(const std::string& address) {
  const auto colon = address.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == address.size()) {
    throw FastCgiSocketError("\"" + address + "\" is neither unix:PATH nor HOST:PORT");
  }
  std::string host = address.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  if (const int error = ::getaddrinfo(host.c_str(), address.c_str() + colon + 1, &hints, &found)) {
    throw FastCgiSocketError("cannot listen on " + address + ": " + ::gai_strerror(error));
  }
  UniqueFd fd(::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, 0));
  const int on = 1;
  if (fd.valid()) ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  const bool listening = fd.valid() && ::bind(fd.get(), found->ai_addr, found->ai_addrlen) == 0 &&
                         ::listen(fd.get(), kBacklog) == 0;
  const int error = errno;
  ::freeaddrinfo(found);
  if (!listening) fail("cannot listen on " + address, error);
  return fd;
}

}  // namespace

int openFastCgiSocket(std::string_view address, const SocketFileAccess& access) {
  const std::string text(address);
  UniqueFd fd = address.starts_with("unix:") ? listenOnPath(text.substr(5), access)
                                             : listenOnPort(text);
  return fd.release();
}

void stopSignalsRemoveTheSocketFile() { armStopSignals(); }

}  // namespace quorvel
