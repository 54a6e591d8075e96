#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "hosts/http/access_log.h"
#include "hosts/http/client_connections.h"
#include "hosts/http/connection_watch.h"
#include "hosts/http/h2o_api.h"
#include "hosts/http/mailbox.h"
#include "hosts/http/request_head_hook.h"
#include "hosts/posix/posix_calls.h"

namespace quorvel {

class EventLoop;

// A listening socket: the address and port it listens on, and whether it only sends its
// clients on to the HTTPS port.
struct Listening {
  std::string address;
  int port = 0;
  bool redirectsToTls = false;
  UniqueFd fd;
};

// The line the server logs, once a second at most, while it has no file descriptor left.
inline constexpr std::string_view kOutOfDescriptors = "answering 503: out of file descriptors";

// One client connection from its accept to its close; owned by its loop.
struct Connection {
  Connection(EventLoop& loop, h2o_socket_t* socket, const Listening& listening,
             std::string client)
      : loop(loop), socket(socket), listening(listening), client(std::move(client)) {}

  Progress progress() const;
  // Ends the connection from outside h2o: h2o sees the end at its next read or write.
  void cut() const;

  EventLoop& loop;
  h2o_socket_t* socket;
  const Listening& listening;  // what the client connected to
  const std::string client;    // its peer's address (peerAddress)
  ConnectionWatch watch;
  std::string refusedRequestLine;  // of a refused head, for the access log
  std::string user;                // whom the password gate let in for the current request
  // Expires when the connection closes: work finished elsewhere checks it first.
  std::shared_ptr<int> alive = std::make_shared<int>();
  std::list<Connection>::iterator self;
};

// The connection a request came on.
Connection& connectionOf(h2o_req_t* req);

// What the event loops share.
struct LoopsShared {
  LoopsShared(h2o_globalconf_t& config, SSL_CTX* tls, int maxConnections,
              int maxClientConnections, const TrustedProxies& proxies, ServerLog& log)
      : config(config), tls(tls), maxConnections(maxConnections),
        clients(maxClientConnections, proxies), log(log) {}

  h2o_globalconf_t& config;
  SSL_CTX* tls;  // null: plain HTTP
  const int maxConnections;
  ClientConnections clients;
  ServerLog& log;
  ConnectionLimits limits;
  std::atomic<int> connections = 0;
  std::atomic<int> underWay = 0;  // requests under way when the stop began
  std::mutex mutex;
  std::condition_variable drained;
  int loopsRunning = 0;
};

// An h2o event loop on a thread of its own, with its own listeners and context. Connections
// are events on it: an idle or slow client costs a socket, never a thread.
class EventLoop final : private HeadObserver {
 public:
  // index: this loop's place among the server's loops.
  EventLoop(LoopsShared& shared, int index, std::vector<Listening> listeners);
  ~EventLoop();  // after join
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // Runs the loop on its thread; returns once it serves.
  void start();
  // From any thread: stop accepting, close the idle connections, let the requests under way
  // finish; the loop ends once no connection is left.
  void beginStop();
  // From any thread: end the connections still open.
  void cutOff();
  void join();

  // The loop of the calling thread (only on a loop's thread).
  static EventLoop& current();
  Mailbox::Address mailbox() const { return *address_; }
  int index() const { return index_; }
  std::uint64_t now() const { return h2o_now(loop_); }
  bool stopping() const { return stopping_; }

 private:
  struct Timer {
    h2o_timeout_entry_t entry{};
    EventLoop* self = nullptr;
  };

  void run() noexcept;
  void setUp();
  void tearDown() noexcept;
  static void onAccept(h2o_socket_t* listener, const char* error) noexcept;
  void acceptAll(h2o_socket_t* listener) noexcept;
  void serve(int fd, const sockaddr* address, socklen_t length, const Listening& listening,
             const std::string& client);
  void refuseOverloaded(int fd, std::string_view why) noexcept;
  bool acceptInReserve(h2o_socket_t* listener) noexcept;
  void pauseAccepting() noexcept;
  static void onResumeAccepting(h2o_timeout_entry_t* entry) noexcept;
  static void onWatch(h2o_timeout_entry_t* entry) noexcept;
  static void onClosed(void* connection) noexcept;
  void stopNow() noexcept;
  void bodyAnnounced(const char* input) noexcept override;
  bool finished() const { return stopping_ && connections_.empty(); }

  LoopsShared& shared_;
  const int index_;
  std::vector<Listening> listening_;
  std::vector<h2o_socket_t*> listeners_;
  h2o_evloop_t* loop_ = nullptr;
  h2o_context_t context_{};
  h2o_accept_ctx_t acceptContext_{};       // with TLS when the server has it
  h2o_accept_ctx_t plainAcceptContext_{};  // of the port that redirects to HTTPS
  std::optional<Mailbox> mailbox_;
  // Kept from the start: the stop may post to a loop that has already torn its mailbox
  // down, and such work is dropped.
  std::optional<Mailbox::Address> address_;
  std::list<Connection> connections_;
  Timer watch_, resume_;
  UniqueFd reserve_;  // freed to accept one connection when descriptors run out
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace quorvel
