#include "hosts/http/listing_handler.h"

#include <utility>

#include "hosts/coding/entity_tags.h"
#include "hosts/http/hand_over.h"
#include "hosts/http/responses.h"

namespace quorvel {

namespace {

Negotiation negotiationOf(const h2o_req_t* req) {
  return {.acceptEncoding = requestHeader(req, "accept-encoding", HeaderLines::all),
          .ifNoneMatch = requestHeader(req, "if-none-match", HeaderLines::all)};
}

}  // namespace

void ListingHandler::answer(h2o_req_t* req, RoutedRequest& request) {
  const bool json = kind_ == ListingKind::json;
  const std::string scriptName = shared_.site.address(json ? kJsonPath : kPagePath);
  std::shared_ptr<BasicRequest> page = makePageRequest(request.target.query, scriptName);
  const bool details = kind_ == ListingKind::page && asksForDetails(*page);
  answerCall(req, shared_.listings.call(
                      std::move(page),
                      {.json = json,
                       .folderLinkEnd = "",
                       .details = details,
                       .archivePath = details && archives_ ? shared_.site.address(kArchivePath) : ""},
                      negotiationOf(req)));
}

void ListingHandler::answerCall(h2o_req_t* req, ListingCall call) {
  const std::string_view type = listingContentType(call.form);
  if (KeptPagePtr page = shared_.listings.find(shared_.listing, call)) {
    ListingAnswer kept = shared_.listings.answerKept(shared_.listing, std::move(page), call);
    return send(req, type, kept, nullptr);
  }
  handOver(req, shared_.pages,
           [this, call = std::move(call)] { return make(call); },
           [this, req, line = requestLine(req), type,
            wanted = shared_.pages.pageWanted()](Made& made) { deliver(req, made, line, type); });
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
    made.hold = shared_.held.holdForPage(made.answer.size());
  } catch (...) {
    made.answer.failure = std::current_exception();
  }
  return made;
}

void ListingHandler::deliver(h2o_req_t* req, Made& made, const std::string& line,
                             std::string_view type) const noexcept {
  ListingAnswer& answer = made.answer;
  if (answer.failure) return answerFailure(req, shared_.log, answer.failure, line);
  try {
    if (made.overBudget) return answerOverBudget(req, shared_.log);
  } catch (...) {
    // Nothing could be sent: the connection is cut once it has waited its longest.
    return;
  }
  logFailed(answer.run, line);
  try {
    send(req, type, answer, std::move(made.hold));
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

void ListingHandler::send(h2o_req_t* req, std::string_view type, ListingAnswer& answer,
                          std::shared_ptr<void> hold) const {
  const int status = answer.status;
  if (kind_ == ListingKind::dav && !answer.entityTag.empty()) {
    const std::optional<std::string> held = requestHeader(req, "if-none-match", HeaderLines::all);
    // RFC 9110, section 13.1.2: a method other than GET and HEAD is not performed.
    if (held && tagListMatches(*held, answer.entityTag, Comparison::weak)) {
      return sendStatus(req, 412);
    }
  }
  for (const RepresentationHeader& header : answer.headers()) addHeader(req, header.name, header.value);
  if (answer.notModified) return sendNotModified(req);
  if (const KeptPagePtr& page = answer.kept) {
    return sendSharedPieces(req, status, type, page->form(answer.coding)->pieces, page,
                            std::move(hold));
  }
  sendPieces(req, status, type, std::move(answer.run.pieces), std::move(hold));
}

}  // namespace quorvel
