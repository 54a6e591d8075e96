#include "hosts/http/route.h"

#include "hosts/http/event_loop.h"
#include "hosts/http/responses.h"

namespace quorvel {

namespace {

constexpr std::string_view kPagesOverBudget = "answering 503: the pages and downloads not yet "
                                              "sent hold four times the largest page";

}  // namespace

bool isDavMethod(std::string_view method) { return method == "OPTIONS" || method == "PROPFIND"; }

void answerFailure(h2o_req_t* req, ServerLog& log, const std::exception_ptr& error,
                   const std::string& line) noexcept {
  const int status = failureStatus(error);
  try {
    status == 503 ? log.throttledError(kOutOfDescriptors)
                  : log.error(line + ": " + failureText(error));
  } catch (...) {
    // The failure goes unlogged; the client still gets its answer.
  }
  try {
    req->res.headers = {};
    sendStatus(req, status);
  } catch (...) {
    // Not even that could be sent, as when memory ran out: the connection is cut once it has
    // waited its longest.
  }
}

void answerOverBudget(h2o_req_t* req, ServerLog& log) {
  log.throttledError(kPagesOverBudget);
  sendStatus(req, 503);
}

}  // namespace quorvel
