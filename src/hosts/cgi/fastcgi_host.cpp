#include "hosts/cgi/fastcgi_host.h"

#include <fcgiapp.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "hosts/cgi/cgi_host.h"
#include "hosts/cgi/fastcgi_socket.h"
#include "hosts/cgi/page_scripts.h"
#include "hosts/cache/folder_cache.h"
#include "hosts/posix/posix_calls.h"

namespace quorvel {
namespace {

CgiVariables parametersOf(const FCGX_Request& request) {
  return [envp = request.envp](std::string_view name) -> std::optional<std::string> {
    const char* value = FCGX_GetParam(std::string(name).c_str(), envp);
    if (!value) return std::nullopt;
    return value;
  };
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

// The threads that answer FastCGI requests. The listening socket and every connection the web
// server keeps open between requests (fastcgi_keep_conn) wait in one epoll set, each armed for
// one wake-up at a time; a thread takes whichever is ready, a new connection or the next
// request on a kept one, answers that request, and hands the connection back to the set. So a
// kept connection holds no thread while it is idle and never waits behind another, and a
// request that comes slowly holds up only its own thread. The thread that takes the last idle
// place starts another, up to kMostThreads; beyond that, requests wait for a thread.
class RequestThreads {
 public:
  RequestThreads(int listeningSocket, const CgiKeep& keep)
      : listeningSocket_(listeningSocket), keep_(keep),
        ready_(::epoll_create1(EPOLL_CLOEXEC)), stop_(::eventfd(0, EFD_CLOEXEC)) {
    // Accepts never wait: another process may have taken the connection that woke a thread.
    const int flags = ::fcntl(listeningSocket_, F_GETFL);
    if (!ready_.valid() || !stop_.valid() || flags < 0 ||
        ::fcntl(listeningSocket_, F_SETFL, flags | O_NONBLOCK) < 0 ||
        !arm(listeningSocket_, EPOLL_CTL_ADD)) {
      throw FastCgiSocketError(std::string("cannot wait for FastCGI connections: ") +
                               std::strerror(errno));
    }
    epoll_event stop{EPOLLIN, {.fd = stop_.get()}};
    ::epoll_ctl(ready_.get(), EPOLL_CTL_ADD, stop_.get(), &stop);
  }

  // Starts the first threads and answers on this one; returns once the listening socket
  // accepts no connection any more.
  void run(int first) {
    {
      std::lock_guard lock(mutex_);
      started_ = idle_ = 1;
    }
    for (int i = 1; i < first; ++i) start();
    work();
  }

 private:
  static constexpr int kMostThreads = 512;

  void start() {
    std::lock_guard lock(mutex_);
    if (started_ >= kMostThreads) return;
    ++started_;
    ++idle_;
    threads_.emplace_back([this] { work(); });
  }

  // One wake-up of the descriptor, read once.
  bool arm(int fd, int operation) {
    epoll_event event{EPOLLIN | EPOLLONESHOT, {.fd = fd}};
    return ::epoll_ctl(ready_.get(), operation, fd, &event) == 0;
  }

  void work() {
    FCGX_Request request;
    FCGX_InitRequest(&request, -1, 0);
    for (bool going = true; going;) {
      epoll_event event{};
      if (::epoll_wait(ready_.get(), &event, 1, -1) != 1) continue;  // EINTR
      if (event.data.fd == stop_.get()) break;
      took();
      if (event.data.fd == listeningSocket_) {
        const int connection = acceptConnection();
        going = connection != kSocketFailed;
        if (going) arm(listeningSocket_, EPOLL_CTL_MOD);
        if (connection >= 0) answerOn(request, connection, EPOLL_CTL_ADD);
      } else {
        answerOn(request, event.data.fd, EPOLL_CTL_MOD);
      }
      idleAgain();
    }
    // The socket failed: every thread stops.
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(stop_.get(), &one, sizeof one);
    FCGX_Free(&request, 0);
  }

  static constexpr int kNoConnection = -1, kSocketFailed = -2;

  // A connection; kNoConnection when none waits (another took it), or when descriptors or
  // memory ran out for a moment (the next try comes a little later); kSocketFailed when the
  // socket accepts none any more.
  int acceptConnection() const {
    for (;;) {
      const int connection = ::accept4(listeningSocket_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection >= 0) return connection;
      switch (errno) {
        case EINTR: case ECONNABORTED: case EPROTO:
          continue;
        case EAGAIN:
          return kNoConnection;
        case EMFILE: case ENFILE: case ENOBUFS: case ENOMEM:
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
          return kNoConnection;
        default:
          return kSocketFailed;
      }
    }
  }

  // Given no listening socket, FCGX_Accept_r reads the next request on the connection it is
  // handed, and fails once the web server has closed it, or broken it (then it closes it).
  void answerOn(FCGX_Request& request, int connection, int operation) {
    request.ipcFd = connection;
    // FCGX_Accept_r first finishes the request before, closing the connection unless kept.
    request.keepConnection = 1;
    if (FCGX_Accept_r(&request) != 0) return;
    answer(request, keep_);
    FCGX_Finish_r(&request);
    if (request.ipcFd < 0) return;  // the web server keeps it no longer: closed
    request.ipcFd = -1;  // the set holds it until its next request
    if (!arm(connection, operation)) ::close(connection);
  }

  void took() {
    std::unique_lock lock(mutex_);
    const bool lastIdle = --idle_ <= 0;
    lock.unlock();
    if (lastIdle) start();
  }

  void idleAgain() {
    std::lock_guard lock(mutex_);
    ++idle_;
  }

  const int listeningSocket_;
  const CgiKeep& keep_;
  UniqueFd ready_;  // the epoll set
  UniqueFd stop_;  // readable once the listening socket has failed
  std::mutex mutex_;
  int started_ = 0;  // threads, this one included
  int idle_ = 0;  // of them, those waiting for a descriptor to be ready, or about to
  std::vector<std::jthread> threads_;
};

}  // namespace

bool startedAsFastCgi() {
  FCGX_Init();
  return !FCGX_IsCGI();
}

void serveFastCgi(int listeningSocket, std::shared_ptr<FolderCache> folders,
                  std::shared_ptr<PageCache> pages) {
  FCGX_Init();
  // A web server that hangs up during a response ends that write, not the process.
  ::signal(SIGPIPE, SIG_IGN);
  // libfcgi's own handler only marks a stop for after the next request, which may never come:
  // a stop (systemd's, a web server's) ends the process at once.
  stopSignalsRemoveTheSocketFile();
  PageScripts scripts;
  const CgiKeep keep{&scripts, std::move(folders), std::move(pages)};
  RequestThreads threads(listeningSocket, keep);
  threads.run(usableCores());
}

}  // namespace quorvel
