#include "hosts/http/gate.h"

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

}  // namespace

Gate::Gate(GateRules rules, ServerLog& log, Next next)
    : rules_(std::move(rules)), log_(log), next_(std::move(next)),
      passwordChecks_(rules_.passwords ? std::make_unique<PagePool>(1) : nullptr) {}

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
    case PasswordGate::Verdict::check: return checkPassword(req, target, *authorization);
  }
}

// Credentials not seen before are hashed on a thread of their own, never on the loop: a flood
// of wrong passwords then takes that one thread, not the loops' other clients nor the pages.
// The request goes on, on its loop, once the hash has told.
// The target's views point into the request, which outlives the check.
void Gate::checkPassword(h2o_req_t* req, RequestTarget target, std::string authorization) {
  handOver(req, *passwordChecks_,
           [this, authorization = std::move(authorization)] {
             std::optional<std::string> user;
             try {
               user = rules_.passwords->user(authorization);
             } catch (...) {
               // Memory ran out: the request is refused.
             }
             return user;
           },
           [this, req, target](std::optional<std::string>& user) {
             letInOrRefuse(req, target, std::move(user));
           });
}

void Gate::letInOrRefuse(h2o_req_t* req, const RequestTarget& target,
                         std::optional<std::string> user) noexcept {
  try {
    if (!user) return refuseUnknown(req);
    connectionOf(req).user = std::move(*user);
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
