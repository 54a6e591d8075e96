#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace quorvel {

// What the server refuses in a request head before anything reads it as a request.
enum class HeadProblem {
  none,
  badRequest,      // 400: not HTTP, or headers that two readers could read two ways
  targetTooLong,   // 414
  fieldsTooLarge,  // 431: too many bytes or too many lines of header fields
};

inline constexpr std::size_t kMostTargetBytes = 8 * 1024;
inline constexpr std::size_t kMostFieldBytes = 16 * 1024;

// How far the bytes received so far go in a request head.
struct HeadExtent {
  HeadProblem problem = HeadProblem::none;  // already too long, complete or not
  std::size_t length = 0;                   // of the complete head, blank line included; 0 before
  std::size_t fieldLines = 0;               // of the complete head
  std::string_view requestLine;             // without its line end; as much as came
};

// Measures a request head from the first byte of `received` (empty lines before a request
// are skipped, as HTTP allows): a target over kMostTargetBytes is too long, a header field
// section over kMostFieldBytes too large, as soon as that many bytes have come.
HeadExtent measureRequestHead(std::string_view received);

struct HeaderField {
  std::string_view name;  // empty for a line folded onto the one before
  std::string_view value;
};

// The fields of a parsed head: a second Host, Content-Length values that differ,
// Content-Length beside Transfer-Encoding, or a folded line are a bad request, since the
// server and anything in front of it could take them for different requests. So is a
// Transfer-Encoding in an HTTP/1.0 request (minor version 0), whose framing RFC 9112
// (section 6.1) has a server take as faulty.
HeadProblem checkHeaderFields(std::span<const HeaderField> fields, int minorVersion = 1);

// Whether the fields announce a body: a Content-Length other than 0, or a Transfer-Encoding.
bool announcesBody(std::span<const HeaderField> fields);

}  // namespace quorvel
