#pragma once

#include <string>
#include <string_view>

namespace quorvel::test {

// The bytes of a body sent with Content-Encoding coding ("gzip", "br", or "" for none), decoded
// by zlib and libbrotli's own decoders; throws when they are not a whole, valid stream.
std::string decodedBody(std::string_view body, std::string_view coding);

}  // namespace quorvel::test
