#pragma once

#include <string>
#include <string_view>

#include "hosts/http/head_screen.h"
#include "hosts/shared/listing_headers.h"

namespace quorvel {

// What every answer of the server carries and what each of its texts says, wherever the answer
// is written: through h2o, or on the raw socket of a connection that cannot be taken.

inline constexpr std::string_view kPlainText = "text/plain; charset=US-ASCII";

// The headers of every answer: no type sniffing, revalidated on each use (unless a listing's
// --page-max-age says otherwise). In lower case, as HTTP/2 requires and h2o writes them.
inline constexpr HeaderField kCommonHeaders[] = {
    {"cache-control", "no-cache"},
    {"x-content-type-options", "nosniff"},
};

// A listing's own headers (kListingHeaders, which quorvel-cgi writes too) go on every page
// and JSON listing besides these.

// A file of a mount is sandboxed unless the site's settings say otherwise: an HTML or SVG
// file renders, but a script in it runs in an opaque origin, where it can read nothing of the
// listing's nor of the files the viewer may read.
inline constexpr HeaderField kSandboxedFile = {"content-security-policy", "sandbox"};

// A status with its reason phrase and the body of its plain-text answer. A body tells nothing
// about the disk: a missing file and a refused one look alike.
struct AnswerText {
  int status;
  const char* reason;
  std::string_view body;
};

// A status the server sends, with its own text; a 200 or a 304 has no body of its own.
AnswerText statusText(int status);

// The archive's refusals, which say what to change.
inline constexpr AnswerText kUnknownArchiveFormat = {
    400, "Bad Request", "400 Bad Request: format must be tar or zip\n"};
inline constexpr AnswerText kArchiveFolderRefused = {
    400, "Bad Request",
    "400 Bad Request: f is refused as the listing refuses it (a directory traversal, an illegal "
    "character or a bad view)\n"};
inline constexpr AnswerText kArchiveFolderMissing = {
    404, "Not Found", "404 Not Found: no folder the listing shows has this f\n"};
inline constexpr AnswerText kArchiveFolderUnlisted = {
    500, "Internal Server Error",
    "500 Internal Server Error: the listing's settings do not let it list this folder\n"};

// A plain-text answer written without h2o on a connection closed after it, as h2o writes one:
// the bytes before its Date header's value and those after it, its body included.
struct RawAnswer {
  std::string beforeDate;
  std::string afterDate;
};
RawAnswer rawAnswer(const AnswerText& text);

}  // namespace quorvel
