#include "decoding.h"

#include <brotli/decode.h>
#include <zlib.h>

#include <stdexcept>

namespace quorvel::test {
namespace {

std::string gunzipped(std::string_view body) {
  z_stream stream{};
  if (inflateInit2(&stream, 15 + 16) != Z_OK) throw std::runtime_error("inflateInit2 failed");
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
  stream.avail_in = static_cast<uInt>(body.size());
  std::string out;
  int result = Z_OK;
  while (result == Z_OK) {
    char buffer[65536];
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    result = inflate(&stream, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - stream.avail_out);
  }
  const bool whole = result == Z_STREAM_END && stream.avail_in == 0;
  inflateEnd(&stream);
  if (!whole) throw std::runtime_error("not one whole gzip stream");
  return out;
}

std::string unbrotlied(std::string_view body) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  std::size_t inLeft = body.size();
  const auto* in = reinterpret_cast<const uint8_t*>(body.data());
  std::string out;
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    uint8_t buffer[65536];
    std::size_t outLeft = sizeof buffer;
    uint8_t* next = buffer;
    result = BrotliDecoderDecompressStream(state, &inLeft, &in, &outLeft, &next, nullptr);
    out.append(reinterpret_cast<char*>(buffer), sizeof buffer - outLeft);
  }
  BrotliDecoderDestroyInstance(state);
  if (result != BROTLI_DECODER_RESULT_SUCCESS || inLeft != 0) {
    throw std::runtime_error("not one whole brotli stream");
  }
  return out;
}

}  // namespace

std::string decodedBody(std::string_view body, std::string_view coding) {
  if (coding == "gzip") return gunzipped(body);
  if (coding == "br") return unbrotlied(body);
  if (coding.empty()) return std::string(body);
  throw std::runtime_error("unknown coding " + std::string(coding));
}

}  // namespace quorvel::test
