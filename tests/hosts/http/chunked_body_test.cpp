// The chunked body's reader: the data of whole chunks, the bytes after the body, and every
// framing that is not chunked encoding refused, however the bytes are split as they come.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "hosts/http/chunked_body.h"

namespace quorvel {
namespace {

struct Decoded {
  std::string data;
  std::optional<std::string> after;  // nullopt: the body goes on
  bool operator==(const Decoded&) const = default;
};

// The body fed in two pieces, as h2o feeds what has come: each piece after the data decoded
// before it. nullopt for a framing error.
std::optional<Decoded> decodeSplit(const std::string& body, std::size_t split) {
  ChunkedDecoder decoder{};
  decoder.consumeTrailer = 1;
  Decoded decoded;
  const std::string pieces[] = {body.substr(0, split), body.substr(split)};
  for (std::size_t at = 0; at < 2; ++at) {
    std::string piece = pieces[at];
    std::size_t size = piece.size();
    const ssize_t left = decodeChunked(decoder, piece.data(), &size);
    if (left == -1) return std::nullopt;
    decoded.data += piece.substr(0, size);
    if (left >= 0) {
      // What came after the body, the piece behind included when it ended in the first.
      decoded.after = piece.substr(size, static_cast<std::size_t>(left));
      if (at == 0) *decoded.after += pieces[1];
      return decoded;
    }
  }
  return decoded;
}

TEST(ChunkedBody, DecodesWholeChunksAndLeavesWhatFollows) {
  const struct {
    std::string body;
    Decoded decoded;
  } cases[] = {
      {"0\r\n\r\n", {"", ""}},
      {"5\r\nhello\r\n0\r\n\r\nGET / HTTP/1.1", {"hello", "GET / HTTP/1.1"}},
      {"5 ;a=b\r\nhello\r\nA\r\n0123456789\r\n0\r\n\r\n", {"hello0123456789", ""}},
      {"00005\r\nhello\r\n0\r\nExpires: never\r\nX-A: b\r\n\r\n", {"hello", ""}},
      {"5\r\nhel", {"hel", std::nullopt}},
      {"ffffffffffffffff\r\nab", {"ab", std::nullopt}},
  };
  for (const auto& [body, decoded] : cases) {
    for (std::size_t split = 0; split <= body.size(); ++split) {
      EXPECT_EQ(decodeSplit(body, split), decoded) << testing::PrintToString(body) << " " << split;
    }
  }
}

// A bare LF ends no line here: a reader in front that waits for CRLF would frame the same
// bytes another way.
TEST(ChunkedBody, RefusesFramingThatIsNotChunkedEncoding) {
  for (const std::string body : {
           "5\nhello\r\n0\r\n\r\n", "5;a\nhello\r\n0\r\n\r\n", "5\r\nhello\n0\r\n\r\n",
           "5\r\nhelloX\r\n0\r\n\r\n", "0\r\nX-A: b\n\r\n", "0\r\n\n", "0\r\n\rX",
           "5\rhello", "zz\r\n", "\r\n", ";\r\n", "5x\r\n", "10000000000000000\r\n",
       }) {
    for (std::size_t split = 0; split <= body.size(); ++split) {
      EXPECT_EQ(decodeSplit(body, split), std::nullopt)
          << testing::PrintToString(body) << " " << split;
    }
  }
}

}  // namespace
}  // namespace quorvel
