#include "hosts/cgi/fastcgi_host.h"

#include <fcgiapp.h>
#include <signal.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <optional>
#include <sstream>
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

// The threads that answer on one listening socket: each takes a connection and answers its
// requests until the web server closes it, so a connection the web server keeps
// (fastcgi_keep_conn) is answered the moment a request comes, never behind another one. While
// a thread waits in accept, none is added; the thread that takes the last waiting place starts
// another, up to kMostConnections, beyond which connections wait for a thread to be free.
class ConnectionThreads {
 public:
  ConnectionThreads(int listeningSocket, const CgiKeep& keep)
      : listeningSocket_(listeningSocket), keep_(keep) {}

  // Starts the first threads and answers on this one; returns only when accepting fails.
  void run(int first) {
    {
      std::lock_guard lock(mutex_);
      ++started_;
      ++waiting_;
    }
    for (int i = 1; i < first; ++i) start();
    answerConnections();
  }

 private:
  static constexpr int kMostConnections = 512;

  void start() {
    std::lock_guard lock(mutex_);
    if (started_ >= kMostConnections) return;
    ++started_;
    ++waiting_;
    threads_.emplace_back([this] { answerConnections(); });
  }

  // The thread accepts itself, so that it knows at once that it holds a connection: libfcgi's
  // FCGX_Accept_r would return only once the first request's parameters had come. Given no
  // listening socket of its own, FCGX_Accept_r reads the requests of the connection it holds,
  // and fails once that is closed, or broken (then it closes it).
  void answerConnections() {
    FCGX_Request request;
    FCGX_InitRequest(&request, -1, 0);
    for (int connection; (connection = acceptConnection()) >= 0;) {
      tookConnection();
      request.ipcFd = connection;
      // FCGX_Accept_r first finishes the request before, closing the connection unless kept.
      request.keepConnection = 1;
      while (FCGX_Accept_r(&request) == 0) {
        answer(request, keep_);
        FCGX_Finish_r(&request);
        if (request.ipcFd < 0) break;
      }
      waitAgain();
    }
    FCGX_Free(&request, 0);
  }

  // A connection, or -1 when the socket can accept none any more. Running out of descriptors
  // or memory passes: the thread tries again, a little later.
  int acceptConnection() const {
    for (;;) {
      const int connection = ::accept4(listeningSocket_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection >= 0) return connection;
      switch (errno) {
        case EINTR: case ECONNABORTED: case EPROTO: case EAGAIN:
          continue;
        case EMFILE: case ENFILE: case ENOBUFS: case ENOMEM:
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
          continue;
        default:
          return -1;
      }
    }
  }

  void tookConnection() {
    std::unique_lock lock(mutex_);
    const bool lastWaiting = --waiting_ <= 0;
    lock.unlock();
    if (lastWaiting) start();
  }

  void waitAgain() {
    std::lock_guard lock(mutex_);
    ++waiting_;
  }

  const int listeningSocket_;
  const CgiKeep& keep_;
  std::mutex mutex_;
  int started_ = 0;  // threads, this one included
  int waiting_ = 0;  // of them, those in accept or about to be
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
  ConnectionThreads threads(listeningSocket, keep);
  threads.run(usableCores());
}

}  // namespace quorvel
