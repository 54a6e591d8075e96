#pragma once

#include <cstddef>
#include <sys/types.h>

namespace quorvel {

// h2o reads a chunked request body with picohttpparser's phr_decode_chunked, which it calls
// through the dynamic symbol table, as it does the head's parser; the server defines that
// function itself, so that every line of the chunked framing ends in CRLF. The library's own
// takes a bare LF there, which a proxy in front may read as no line end, and so as another
// framing of the same bytes (RFC 9112, sections 2.2 and 7.1).

// picohttpparser's decoder, as h2o holds it for each chunked body: zeroed at its start, with
// consume_trailer set. Its `state` values are the library's, with the few of the CR before
// an LF added past them, so that phr_decode_chunked_is_in_data still tells of chunk data.
struct ChunkedDecoder {
  std::size_t bytesLeftInChunk;
  char consumeTrailer;
  char hexCount;
  char state;
};

// Decodes the chunked bytes at buf in place, as picohttpparser does: the chunks' data moved
// to the front and *size set to its length; -2 while the body goes on past them; at its end,
// the number of bytes after it, which then follow the data at *size; -1 for a framing that is
// not chunked encoding: a size that is not hex or has more than 16 digits, or a line not
// ended by CRLF.
ssize_t decodeChunked(ChunkedDecoder& decoder, char* buf, std::size_t* size);

// Whether h2o's calls reach decodeChunked (they do unless the library binds them to itself).
bool chunkedBodyHookInstalled();

}  // namespace quorvel
