#include "hosts/http/gate.h"

#include <string>
#include <utility>

#include "core/escaping.h"
#include "hosts/http/hand_over.h"
#include "hosts/http/request_head_hook.h"
#include "hosts/http/responses.h"
#include "hosts/http/route.h"

namespace quorvel {

namespace {

int statusOf(HeadProblem problem) {
  switch (problem) {
    case HeadProblem::targetTooLong:
      return 414;
    case HeadProblem::fieldsTooLarge:
      return 431;
    default:
      return 400;
  }
}

// The Host header, or nullopt when the request had none and h2o put its host's name there.
std::optional<std::string_view> hostOf(const h2o_req_t* req) {
  const h2o_iovec_t host = req->input.authority;
  if (!host.base || (req->hostconf && host.base == req->hostconf->authority.hostport.base)) {
    return std::nullopt;
  }
  return view(host);
}

void refuseUnknown(h2o_req_t* req) {
  addHeader(req, "www-authenticate", kAuthenticate);
  sendStatus(req, 401);
}

void refuseForAWhile(h2o_req_t* req, std::chrono::seconds wait) {
  addHeader(req, "retry-after", std::to_string(wait.count()));
  sendStatus(req, 429);
}

// Threads that hash passwords: two, so that a new client waits for at most the hash under way
// on each before its own, however many others a flood has queued.
constexpr int kPasswordThreads = 2;

}  // namespace

Gate::Gate(GateRules rules, ServerLog& log, Next next)
    : rules_(std::move(rules)), log_(log), next_(std::move(next)),
      passwordChecks_(rules_.passwords ? std::make_unique<FairPool>(kPasswordThreads) : nullptr),
      failedLogins_(rules_.passwords ? std::make_unique<FailedLogins>(rules_.mostFailedLogins)
                                     : nullptr) {}

void Gate::admit(h2o_req_t* req, Connection& connection) {
  connection.user.clear();
  const std::string_view target = view(req->input.path);
  if (std::optional<RefusedHead> refused = takeRefusedHead(target)) {
    connection.refusedRequestLine = std::move(refused->requestLine);
    req->http1_is_persistent = 0;
    return sendStatus(req, statusOf(refused->problem));
  }
  const Listening& listening = connection.listening;
  // The plain port of HTTPS sends every request on, whatever its method: only the HTTPS port
  // answers one.
  const std::string_view method = view(req->input.method);
  if (!listening.redirectsToTls && method != "GET" && method != "HEAD" &&
      !(rules_.webdav && isDavMethod(method))) {
    addHeader(req, "allow", rules_.webdav ? kDavMethods : kPlainMethods);
    return sendStatus(req, 405);
  }
  const bool secure = rules_.tls && !listening.redirectsToTls;
  const std::optional<RequestTarget> parsed = parseRequestTarget(target, secure);
  const auto host = parsed && parsed->authority ? parsed->authority : hostOf(req);
  // HTTP/1.1 requires a host (RFC 9112, section 3.2); HTTP/1.0 may leave it out.
  if (!host && req->version >= 0x101) return sendStatus(req, 400);
  if (!parsed || !isAllowedHost(host, listening.address, listening.port, rules_.allowedHosts)) {
    return sendStatus(req, 400);
  }
  if (listening.redirectsToTls) return redirectToTls(req, host, listening, *parsed);
  // Every path below, whatever it names, is behind the password.
  if (!rules_.passwords) return next_(req, *parsed);
  askPassword(req, connection, *parsed);
}

void Gate::askPassword(h2o_req_t* req, Connection& connection, const RequestTarget& target) {
  const std::optional<std::string> authorization =
      requestHeader(req, "authorization", HeaderLines::first);
  std::optional<std::string_view> given;
  if (authorization) given = *authorization;
  switch (rules_.passwords->verdict(given, connection.user)) {
    case PasswordGate::Verdict::in: return next_(req, target);
    case PasswordGate::Verdict::out: return refuseUnknown(req);
    case PasswordGate::Verdict::check: break;
  }
  // Credentials found good before pass above, from any address: only new ones wait.
  const std::optional<IpAddress> client =
      rules_.proxies ? clientAddress(req, *rules_.proxies) : std::nullopt;
  std::string address = client ? client->text() : connection.client;
  if (const auto wait = failedLogins_->refusal(address, FailedLogins::Clock::now())) {
    return refuseForAWhile(req, *wait);
  }
  checkPassword(req, target, *authorization, std::move(address));
}

// Credentials not seen before are hashed on the password threads, never on the loop, by turns
// of the client addresses: a flood of wrong passwords from one address takes its own turns,
// not the loops' other clients, the pages, or another address's turn. The request goes on, on
// its loop, once the hash has told. The target's views point into the request, which outlives
// the check.
void Gate::checkPassword(h2o_req_t* req, RequestTarget target, std::string authorization,
                         std::string address) {
  handOver(req, FairPool::Lane{*passwordChecks_, address},
           [this, authorization = std::move(authorization), address] {
             return check(authorization, address);
           },
           [this, req, target](Checked& checked) {
             letInOrRefuse(req, target, std::move(checked));
           });
}

// An address whose failures filled its minute while this check waited is hashed no more; one
// check under way counts as a failure until it has told, so that the two threads never let an
// address past its allowance.
Gate::Checked Gate::check(const std::string& authorization, const std::string& address) noexcept {
  Checked checked;
  bool counted = false, hashed = false;
  try {
    checked.retryAfter = failedLogins_->beginCheck(address, FailedLogins::Clock::now());
    if (checked.retryAfter) return checked;
    counted = true;
    checked.user = rules_.passwords->user(authorization);
    hashed = true;
  } catch (...) {
    // Memory ran out: the request is refused, and counts as no failure.
  }
  if (counted) failedLogins_->checked(address, hashed && !checked.user, FailedLogins::Clock::now());
  return checked;
}

void Gate::letInOrRefuse(h2o_req_t* req, const RequestTarget& target, Checked checked) noexcept {
  try {
    if (checked.retryAfter) return refuseForAWhile(req, *checked.retryAfter);
    if (!checked.user) return refuseUnknown(req);
    connectionOf(req).user = std::move(*checked.user);
    next_(req, target);
  } catch (...) {
    answerFailure(req, log_, std::current_exception(), requestLine(req));
  }
}

// To the same host and target on the HTTPS port; a request without a host goes to the address
// it came to.
void Gate::redirectToTls(h2o_req_t* req, std::optional<std::string_view> host,
                         const Listening& listening, const RequestTarget& target) {
  const auto parts = host ? splitHostPort(*host) : std::nullopt;
  const std::string name = parts && isHostName(parts->first) ? std::string(parts->first)
                                                             : urlHost(listening.address);
  std::string location = "https://" + name +
                         (rules_.port == 443 ? "" : ":" + std::to_string(rules_.port)) +
                         asUriText(target.path);
  if (!target.query.empty()) location += "?" + asUriText(target.query);
  addHeader(req, "location", location);
  sendStatus(req, 308);
}

}  // namespace quorvel
