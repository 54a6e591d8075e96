#include "hosts/http/chunked_body.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>

#include "core/text.h"

extern "C" __attribute__((visibility("default"))) ssize_t phr_decode_chunked(
    quorvel::ChunkedDecoder* decoder, char* buf, std::size_t* bufsz);

namespace quorvel {
namespace {

// The library's states, then those that wait for the LF after a CR; and two results of a
// byte of framing that are no state: the end of the body, a framing error.
enum State : char {
  framingError = -2,
  bodyEnd = -1,
  inSize = 0,
  inExtension,
  inData,
  afterData,
  trailerLineStart,
  inTrailerLine,
  sizeLineEnd,
  dataLineEnd,
  lastLineEnd,
  trailerLineEnd,
};

constexpr char kMostHexDigits = sizeof(std::size_t) * 2;

State afterSizeLine(const ChunkedDecoder& decoder) {
  if (decoder.bytesLeftInChunk != 0) return inData;
  return decoder.consumeTrailer ? trailerLineStart : bodyEnd;
}

// The state after one byte of framing, anything but chunk data.
State framingStep(ChunkedDecoder& decoder, char c) {
  switch (static_cast<State>(decoder.state)) {
    case inSize:
      if (const int digit = hexValue(c); digit >= 0) {
        if (decoder.hexCount == kMostHexDigits) return framingError;
        ++decoder.hexCount;
        decoder.bytesLeftInChunk = decoder.bytesLeftInChunk * 16 + static_cast<std::size_t>(digit);
        return inSize;
      }
      if (decoder.hexCount == 0) return framingError;
      if (c == '\r') return sizeLineEnd;
      return c == ';' || c == ' ' || c == '\t' ? inExtension : framingError;
    case inExtension:
      if (c == '\r') return sizeLineEnd;
      return c == '\n' ? framingError : inExtension;
    case sizeLineEnd:
      return c == '\n' ? afterSizeLine(decoder) : framingError;
    case afterData:
      return c == '\r' ? dataLineEnd : framingError;
    case dataLineEnd:
      if (c != '\n') return framingError;
      decoder.hexCount = 0;
      return inSize;
    case trailerLineStart:
      if (c == '\r') return lastLineEnd;
      return c == '\n' ? framingError : inTrailerLine;
    case inTrailerLine:
      if (c == '\r') return trailerLineEnd;
      return c == '\n' ? framingError : inTrailerLine;
    case trailerLineEnd:
      return c == '\n' ? trailerLineStart : framingError;
    case lastLineEnd:
      return c == '\n' ? bodyEnd : framingError;
    default:
      return framingError;
  }
}

}  // namespace

ssize_t decodeChunked(ChunkedDecoder& decoder, char* buf, std::size_t* size) {
  const std::size_t end = *size;
  std::size_t from = 0, to = 0;
  while (from != end) {
    if (decoder.state == inData) {
      const std::size_t taken = std::min(decoder.bytesLeftInChunk, end - from);
      std::memmove(buf + to, buf + from, taken);
      from += taken;
      to += taken;
      decoder.bytesLeftInChunk -= taken;
      if (decoder.bytesLeftInChunk == 0) decoder.state = afterData;
      continue;
    }
    const State next = framingStep(decoder, buf[from++]);
    if (next == framingError) return -1;
    if (next == bodyEnd) {
      std::memmove(buf + to, buf + from, end - from);
      *size = to;
      return static_cast<ssize_t>(end - from);
    }
    decoder.state = next;
  }
  *size = to;
  return -2;
}

bool chunkedBodyHookInstalled() {
  return dlsym(RTLD_DEFAULT, "phr_decode_chunked") == reinterpret_cast<void*>(&phr_decode_chunked);
}

}  // namespace quorvel

// Called by h2o on its event loop's thread, from C.
extern "C" ssize_t phr_decode_chunked(quorvel::ChunkedDecoder* decoder, char* buf,
                                      std::size_t* bufsz) {
  return quorvel::decodeChunked(*decoder, buf, bufsz);
}

extern "C" __attribute__((visibility("default"))) int phr_decode_chunked_is_in_data(
    quorvel::ChunkedDecoder* decoder) {
  return decoder->state == quorvel::inData;
}
