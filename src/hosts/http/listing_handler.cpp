#include "hosts/http/listing_handler.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>
#include <utility>

#include "core/text.h"
#include "hosts/http/hand_over.h"
#include "hosts/http/responses.h"

namespace quorvel {

namespace {

// A strong tag of the bytes, whatever pieces hold them: eight bytes a step, each step a
// multiply and a shift, so that a large multistatus costs little beside its sending.
std::string bytesTag(std::span<const std::string_view> pieces) {
  std::uint64_t hash = 0x9e3779b97f4a7c15, word = 0, length = 0;
  int held = 0;  // bytes of word, carried from one piece to the next
  auto mix = [&hash](std::uint64_t bits) {
    hash = (hash ^ bits) * 0xff51afd7ed558ccd;
    hash ^= hash >> 29;
  };
  for (const std::string_view piece : pieces) {
    length += piece.size();
    std::size_t at = 0;
    for (; held != 0 && at < piece.size(); ++at) {
      word |= std::uint64_t{static_cast<unsigned char>(piece[at])} << (8 * held);
      if (++held == 8) {
        mix(std::exchange(word, 0));
        held = 0;
      }
    }
    for (; at + 8 <= piece.size(); at += 8) {
      std::uint64_t bits;
      std::memcpy(&bits, piece.data() + at, 8);
      mix(bits);
    }
    for (; at < piece.size(); ++at, ++held) {
      word |= std::uint64_t{static_cast<unsigned char>(piece[at])} << (8 * held);
    }
  }
  mix(word);
  mix(length);
  char tag[24];
  std::snprintf(tag, sizeof tag, "\"%016llx\"", static_cast<unsigned long long>(hash));
  return tag;
}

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
  if (kind_ == ListingKind::dav && status == 207) {
    const std::string tag = bytesTag(answer.pieces());
    const std::optional<std::string> held = requestHeader(req, "if-none-match", HeaderLines::all);
    // RFC 9110, section 13.1.2: a method other than GET and HEAD is not performed.
    if (held && (held->find(tag) != std::string::npos || trimmedBlanks(*held) == "*")) {
      return sendStatus(req, 412);
    }
    addHeader(req, "etag", tag);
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
