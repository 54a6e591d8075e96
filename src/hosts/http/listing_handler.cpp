#include "hosts/http/listing_handler.h"

#include <cstdint>
#include <cstdio>

#include "core/text.h"
#include "hosts/http/hand_over.h"
#include "hosts/http/responses.h"

namespace quorvel {

namespace {

constexpr std::string_view kPageType = "text/html; charset=ISO-8859-1";
constexpr std::string_view kJsonType = "application/json";
constexpr std::string_view kDavType = "application/xml; charset=utf-8";

// A strong tag of the bytes, whatever pieces hold them: FNV-1a, 64 bits.
std::string bytesTag(std::span<const std::string_view> pieces) {
  std::uint64_t hash = 0xcbf29ce484222325;
  for (const std::string_view piece : pieces) {
    for (const char c : piece) hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3;
  }
  char tag[24];
  std::snprintf(tag, sizeof tag, "\"%016llx\"", static_cast<unsigned long long>(hash));
  return tag;
}

}  // namespace

void ListingHandler::answer(h2o_req_t* req, RoutedRequest& request) {
  const bool json = kind_ == ListingKind::json;
  answerCall(req, shared_.listings.call(
                      makePageRequest(request.target.query, std::string(json ? kJsonPath : kPagePath)),
                      {.json = json, .folderLinkEnd = ""}));
}

void ListingHandler::answerCall(h2o_req_t* req, ListingCall call) {
  if (KeptPagePtr page = shared_.listings.find(shared_.listing, call)) {
    return send(req, page->status(), {}, page->pieces(), page, nullptr);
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
  try {
    if (const KeptPagePtr& page = answer.kept) {
      send(req, page->status(), {}, page->pieces(), page, std::move(made.hold));
    } else {
      send(req, answer.status, std::move(answer.run.pieces), {}, nullptr, std::move(made.hold));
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


void ListingHandler::send(h2o_req_t* req, int status, std::vector<std::string> pieces,
                          std::span<const std::string_view> shared,
                          std::shared_ptr<const void> owner, std::shared_ptr<void> hold) const {
  const std::string_view type =
      kind_ == ListingKind::page ? kPageType : kind_ == ListingKind::json ? kJsonType : kDavType;
  if (kind_ == ListingKind::dav && status == 207) {
    const std::vector<std::string_view> own(pieces.begin(), pieces.end());
    const std::string tag = bytesTag(owner ? shared : own);
    const std::optional<std::string> held = requestHeader(req, "if-none-match", HeaderLines::all);
    if (held && (held->find(tag) != std::string::npos || trimmedBlanks(*held) == "*")) {
      return sendNotModified(req, tag);
    }
    addHeader(req, "etag", tag);
  }
  if (owner) return sendSharedPieces(req, status, type, shared, std::move(owner), std::move(hold));
  sendPieces(req, status, type, std::move(pieces), std::move(hold));
}

}  // namespace quorvel
