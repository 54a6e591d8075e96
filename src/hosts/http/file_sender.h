#pragma once

#include <sys/stat.h>

#include <span>
#include <string_view>

#include "hosts/http/file_conditions.h"
#include "hosts/http/h2o_api.h"
#include "hosts/posix/posix_calls.h"

namespace quorvel {

// Sends a file from the descriptor the reachability rule opened, never opened again by its
// path: 200 with the whole file when spans is empty, 206 with the one span and its
// Content-Range, or 206 with several as multipart/byteranges. With the type, the validators
// (ETag, Last-Modified) and Accept-Ranges; the caller adds the headers every answer carries
// first. HEAD gets the headers alone. The body is read as it goes out, a chunk a turn of the
// loop, the first with the headers in one write; a file found shorter than its status said
// ends the connection short of its Content-Length.
void sendFile(h2o_req_t* req, UniqueFd file, const struct stat& status,
              std::string_view contentType, std::span<const ByteSpan> spans);

}  // namespace quorvel
