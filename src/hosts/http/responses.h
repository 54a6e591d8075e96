#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "hosts/http/answer_policy.h"
#include "hosts/http/h2o_api.h"

namespace quorvel {

// kCommonHeaders, on an answer that h2o writes; one that the answer has already (a listing's
// Cache-Control with a max-age) stands.
void addCommonHeaders(h2o_req_t* req);
// A header whose name (in lower case) and value outlive the answer.
void addConstantHeader(h2o_req_t* req, std::string_view name, std::string_view value);
void addHeader(h2o_req_t* req, std::string_view name, std::string_view value);

// A plain-text answer with its length; a HEAD gets the header alone.
void sendAnswer(h2o_req_t* req, const AnswerText& text);

// The status's own text.
void sendStatus(h2o_req_t* req, int status);

// 304 for the copy the client holds, with the file's entity tag and no body; without one, the
// answer's headers (a listing's tag among them) are those added before.
void sendNotModified(h2o_req_t* req, std::string_view entityTag);
void sendNotModified(h2o_req_t* req);

// A listing, page or JSON, with its own headers (kListingHeaders), in the pieces it was made
// in, each freed once it has been sent; the header and the first pieces go out in one write.
// hold is let go once the last piece is sent or the answer given up.
void sendPieces(h2o_req_t* req, int status, std::string_view contentType,
                std::vector<std::string> pieces, std::shared_ptr<void> hold = nullptr);

// A page that others share, such as one the page cache keeps: sent as sendPieces sends, from
// pieces that owner keeps whole until the answer is done.
void sendSharedPieces(h2o_req_t* req, int status, std::string_view contentType,
                      std::span<const std::string_view> pieces, std::shared_ptr<const void> owner,
                      std::shared_ptr<void> hold = nullptr);

// Content-Disposition for a download saved as fileName: a plain ASCII form of the name for
// old clients, and the name itself percent-encoded as RFC 6266 gives it, so that no byte of
// the name can end the header or start another.
std::string attachmentDisposition(std::string_view fileName);

// The request line as the client sent it: method, target, protocol.
std::string requestLine(const h2o_req_t* req);

bool isHead(const h2o_req_t* req);

// A request header by its name in lower case: its first line, or all its lines as one value,
// joined by ", ".
enum class HeaderLines { first, all };
std::optional<std::string> requestHeader(const h2o_req_t* req, std::string_view name,
                                         HeaderLines lines);

}  // namespace quorvel
