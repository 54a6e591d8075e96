#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hosts/http/access_log.h"
#include "hosts/http/event_loop.h"
#include "hosts/http/failed_logins.h"
#include "hosts/http/fair_pool.h"
#include "hosts/http/h2o_api.h"
#include "hosts/http/passwords.h"
#include "hosts/http/request_checks.h"

namespace quorvel {

// What the gate lets through and where it sends the rest.
struct GateRules {
  bool tls = false;  // the server speaks HTTPS on its port
  int port = 0;      // the server's port, to which the plain port sends its clients
  std::vector<std::string> allowedHosts;
  PasswordGate* passwords = nullptr;  // null: no password asked
  bool webdav = false;  // OPTIONS and PROPFIND go on to the handlers too
  int mostFailedLogins = kDefaultMostFailedLogins;  // by one client address in a minute
  const TrustedProxies* proxies = nullptr;  // whose headers name the client; null: none
};

// What a request passes before any handler sees it: a head that the screen refused, a method
// other than GET or HEAD (or, with WebDAV, OPTIONS and PROPFIND), a host that may not be
// answered, the plain port of HTTPS, the password. What passes goes on to `next`, on the
// request's loop.
class Gate {
 public:
  using Next = std::function<void(h2o_req_t*, const RequestTarget&)>;
  Gate(GateRules rules, ServerLog& log, Next next);

  void admit(h2o_req_t* req, Connection& connection);

 private:
  // What a password check found: the user let in, or none, or the client to wait.
  struct Checked {
    std::optional<std::string> user;
    std::optional<std::chrono::seconds> retryAfter;
  };
  void askPassword(h2o_req_t* req, Connection& connection, const RequestTarget& target);
  void checkPassword(h2o_req_t* req, RequestTarget target, std::string authorization,
                     std::string address);
  Checked check(const std::string& authorization, const std::string& address) noexcept;
  void letInOrRefuse(h2o_req_t* req, const RequestTarget& target, Checked checked) noexcept;
  void redirectToTls(h2o_req_t* req, std::optional<std::string_view> host,
                     const Listening& listening, const RequestTarget& target);

  const GateRules rules_;
  ServerLog& log_;
  const Next next_;
  // With a password file only: a few threads that hash by turns of the client addresses.
  std::unique_ptr<FairPool> passwordChecks_;
  std::unique_ptr<FailedLogins> failedLogins_;
};

}  // namespace quorvel
