#include "hosts/http/listing_handler.h"

#include "hosts/http/hand_over.h"
#include "hosts/http/responses.h"

namespace quorvel {

namespace {

constexpr std::string_view kPageType = "text/html; charset=ISO-8859-1";
constexpr std::string_view kJsonType = "application/json";

}  // namespace

void ListingHandler::answer(h2o_req_t* req, RoutedRequest& request) {
  ListingCall call = shared_.listings.call(
      makePageRequest(request.target.query, std::string(json_ ? kJsonPath : kPagePath)),
      {.json = json_, .folderLinkEnd = ""});
  if (KeptPagePtr page = shared_.listings.find(shared_.listing, call)) {
    return sendSharedPieces(req, page->status(), kPageType, page->pieces(), page);
  }
  handOver(req, shared_.pages,
           [this, call = std::move(call)] { return make(call); },
           [this, req, line = requestLine(req), wanted = shared_.pages.pageWanted()](Made& made) {
             deliver(req, made, line);
           });
}

ListingHandler::Made ListingHandler::make(const ListingCall& call) const noexcept {
  Made made;
  if (shared_.held.full()) {
    made.overBudget = true;
    return made;
  }
  made.answer = shared_.listings.make(shared_.listing, call);
  if (made.answer.failure) return made;
  try {
    made.hold = shared_.held.hold(made.answer.size());
  } catch (...) {
    made.answer.failure = std::current_exception();
  }
  return made;
}

void ListingHandler::deliver(h2o_req_t* req, Made& made, const std::string& line) const noexcept {
  ListingAnswer& answer = made.answer;
  if (answer.failure) return answerFailure(req, shared_.log, answer.failure, line);
  try {
    if (made.overBudget) return answerOverBudget(req, shared_.log);
  } catch (...) {
    // Nothing could be sent: the connection is cut once it has waited its longest.
    return;
  }
  logFailed(answer.run, line);
  const std::string_view type = json_ ? kJsonType : kPageType;
  try {
    if (const KeptPagePtr& page = answer.kept) {
      sendSharedPieces(req, page->status(), type, page->pieces(), page, std::move(made.hold));
    } else {
      sendPieces(req, answer.status, type, std::move(answer.run.pieces), std::move(made.hold));
    }
  } catch (...) {
    answerFailure(req, shared_.log, std::current_exception(), line);
  }
}

void ListingHandler::logFailed(const PageRun& run, const std::string& line) const noexcept {
  try {
    if (run.status == 503) {
      shared_.log.throttledError(kOutOfDescriptors);
    } else if (run.failed) {
      shared_.log.error(line + ": " + run.errorDetail);
    }
  } catch (...) {
    // The page still goes out.
  }
}

}  // namespace quorvel
