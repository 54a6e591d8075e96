#pragma once

#include <string>
#include <vector>

#include "hosts/http/access_log.h"
#include "hosts/http/client_address.h"
#include "hosts/http/h2o_api.h"
#include "hosts/http/held_bytes.h"
#include "hosts/http/page_pool.h"
#include "hosts/http/request_checks.h"
#include "hosts/http/serve_site.h"
#include "hosts/shared/listing_service.h"

namespace quorvel {

// The methods the server answers, without WebDAV and with it; every other gets 405 with one of
// these as its Allow.
inline constexpr std::string_view kPlainMethods = "GET, HEAD";
inline constexpr std::string_view kDavMethods = "GET, HEAD, OPTIONS, PROPFIND";

// Whether a method is WebDAV's, for its handler.
bool isDavMethod(std::string_view method);

// A request that the gate let through, as a handler answers it.
struct RoutedRequest {
  const RequestTarget& target;
  std::vector<std::string> names;  // of its path, decoded
  std::string path;                // the names joined
};

// One kind of answer of the server's route table. Runs on the request's loop; what it throws
// is answered as a failure.
class RouteHandler {
 public:
  virtual ~RouteHandler() = default;
  virtual void answer(h2o_req_t* req, RoutedRequest& request) = 0;
};

// What the handlers share; it outlives them and the work they hand to the page threads.
struct ServeShared {
  const ServeSite& site;
  const ListedTree& tree;
  const ListingSite& listing;
  const ListingService& listings;
  PagePool& pages;
  const HeldBytes& held;
  ServerLog& log;
  // Whose Forwarded headers name the client: clientAddress(req, proxies) is the client.
  const TrustedProxies& proxies;
};

// The reply only says that the request failed; the log, written first, says what failed.
// Without descriptors the service is unavailable for a moment, which may recur many times a
// second.
void answerFailure(h2o_req_t* req, ServerLog& log, const std::exception_ptr& error,
                   const std::string& line) noexcept;

// A 503 while the pages and downloads held take what they may.
void answerOverBudget(h2o_req_t* req, ServerLog& log);

}  // namespace quorvel
