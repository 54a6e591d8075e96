#include "hosts/cgi/fastcgi_host.h"

#include <fcgiapp.h>
#include <netdb.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "hosts/cgi/cgi_host.h"
#include "hosts/cgi/page_scripts.h"
#include "hosts/posix/folder_cache.h"
#include "hosts/posix/posix_calls.h"

namespace quorvel {
namespace {

// A backlog that lets a burst of connections wait for a free thread rather than be refused.
constexpr int kBacklog = 1024;

CgiVariables parametersOf(const FCGX_Request& request) {
  return [envp = request.envp](std::string_view name) -> std::optional<std::string> {
    const char* value = FCGX_GetParam(std::string(name).c_str(), envp);
    if (!value) return std::nullopt;
    return value;
  };
}

int listenOn(int fd, const sockaddr* address, socklen_t size) {
  if (fd < 0) return -1;
  if (::bind(fd, address, size) == 0 && ::listen(fd, kBacklog) == 0) return fd;
  const int error = errno;
  ::close(fd);
  errno = error;
  return -1;
}

// A socket file left by an earlier run is replaced; any other file at the path is kept and
// the bind fails.
int listenOnPath(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  path.copy(address.sun_path, path.size());
  struct stat status {};
  if (::lstat(path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode)) ::unlink(path.c_str());
  return listenOn(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0),
                  reinterpret_cast<const sockaddr*>(&address), sizeof address);
}

// HOST:PORT, the host a name or an address ("[::1]" for IPv6).
int listenOnPort(const std::string& address) {
  const auto colon = address.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == address.size()) {
    throw FastCgiSocketError("\"" + address + "\" is neither unix:PATH nor HOST:PORT");
  }
  std::string host = address.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  if (const int error = ::getaddrinfo(host.c_str(), address.c_str() + colon + 1, &hints, &found)) {
    throw FastCgiSocketError("cannot listen on " + address + ": " + ::gai_strerror(error));
  }
  const int fd = ::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, 0);
  const int on = 1;
  if (fd >= 0) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  const int listening = listenOn(fd, found->ai_addr, found->ai_addrlen);
  ::freeaddrinfo(found);
  return listening;
}

void write(std::string_view text, FCGX_Stream* stream) {
  if (!text.empty()) FCGX_PutStr(text.data(), static_cast<int>(text.size()), stream);
}

void answer(FCGX_Request& request, const CgiKeep& keep) {
  const CgiVariables parameters = parametersOf(request);
  std::ostringstream log;
  answerCgiRequest(parameters("SCRIPT_FILENAME").value_or(""), parameters, log,
                   [&request](std::string_view bytes) { write(bytes, request.out); }, keep);
  write(log.view(), request.err);
}

// One thread's requests: FCGX_Accept_r may be called by several threads on one socket.
void answerRequests(int listeningSocket, const CgiKeep& keep) {
  FCGX_Request request;
  FCGX_InitRequest(&request, listeningSocket, 0);
  while (FCGX_Accept_r(&request) == 0) {
    answer(request, keep);
    FCGX_Finish_r(&request);
  }
  FCGX_Free(&request, 0);
}

}  // namespace

bool startedAsFastCgi() {
  FCGX_Init();
  return !FCGX_IsCGI();
}

int openFastCgiSocket(std::string_view address) {
  const std::string text(address);
  const int fd = address.starts_with("unix:") ? listenOnPath(text.substr(5)) : listenOnPort(text);
  if (fd < 0) throw FastCgiSocketError("cannot listen on " + text + ": " + std::strerror(errno));
  return fd;
}

void serveFastCgi(int listeningSocket, std::shared_ptr<FolderCache> folders,
                  std::shared_ptr<PageCache> pages) {
  FCGX_Init();
  // A web server that hangs up during a response ends that write, not the process.
  ::signal(SIGPIPE, SIG_IGN);
  // libfcgi's own handler only marks a stop for after the next request, which may never come:
  // a stop (systemd's, a web server's) ends the process at once.
  ::signal(SIGTERM, SIG_DFL);
  PageScripts scripts;
  const CgiKeep keep{&scripts, std::move(folders), std::move(pages)};
  std::vector<std::jthread> threads;
  for (int i = 1; i < usableCores(); ++i) {
    threads.emplace_back([&] { answerRequests(listeningSocket, keep); });
  }
  answerRequests(listeningSocket, keep);
}

}  // namespace quorvel
