#include "hosts/coding/content_coding.h"

#include <brotli/encode.h>
#include <zlib.h>

#include <array>
#include <memory>

#include "core/errors.h"
#include "core/text.h"
#include "hosts/coding/http_lists.h"

namespace quorvel {
namespace {

// A page of 20,000 entries compresses to about a twentieth at these levels, in a few tens of
// milliseconds: made once for a kept page, on a page thread for any other.
constexpr int kGzipLevel = 6;
constexpr int kBrotliQuality = 5;
constexpr std::size_t kPieceBytes = 64 << 10;

struct CodingFailed : Error {
  using Error::Error;
};

std::string_view kind(Coding coding) {
  switch (coding) {
    case Coding::gzip: return "gzip";
    case Coding::br: return "br";
    case Coding::identity: break;
  }
  return "identity";
}

// The weight "q=..." gives, 0 to 1000; nullopt when malformed.
std::optional<int> weightOf(std::string_view parameter) {
  parameter = trimmedBlanks(parameter);
  if (!parameter.starts_with("q=") && !parameter.starts_with("Q=")) return std::nullopt;
  const std::string_view value = parameter.substr(2);
  if (value.empty() || value.size() > 5 || (value[0] != '0' && value[0] != '1')) return std::nullopt;
  if (value.size() > 1 && value[1] != '.') return std::nullopt;
  int thousandths = (value[0] - '0') * 1000;
  int scale = 100;
  for (const char c : value.substr(std::min<std::size_t>(2, value.size()))) {
    if (c < '0' || c > '9') return std::nullopt;
    thousandths += (c - '0') * scale;
    scale /= 10;
  }
  if (thousandths > 1000) return std::nullopt;
  return thousandths;
}

// The weights of the codings the header names; -1 for one it leaves to "*".
struct Weights {
  std::array<int, 3> named{-1, -1, -1};  // by Coding
  int star = -1;
};

bool takeElement(std::string_view& rest, Weights& weights) {
  const std::size_t end = std::min(rest.find(','), rest.size());
  std::string_view element = rest.substr(0, end);
  rest.remove_prefix(end);
  const std::size_t semicolon = std::min(element.find(';'), element.size());
  const std::string name = lowerAscii(trimmedBlanks(element.substr(0, semicolon)));
  int weight = 1000;
  if (semicolon < element.size()) {
    const std::optional<int> given = weightOf(element.substr(semicolon + 1));
    if (!given) return false;
    weight = *given;
  }
  if (name == "*") {
    weights.star = weight;
    return true;
  }
  for (const Coding coding : kCodings) {
    if (name == kind(coding)) weights.named[static_cast<int>(coding)] = weight;
  }
  return !name.empty();
}

// Collects pieces of about kPieceBytes from a compressor's output.
class Pieces {
 public:
  // Where the next bytes go, and how many fit there.
  std::pair<unsigned char*, std::size_t> room() {
    if (pieces_.empty() || filled_ == kPieceBytes) {
      pieces_.emplace_back(kPieceBytes, '\0');
      filled_ = 0;
    }
    return {reinterpret_cast<unsigned char*>(pieces_.back().data()) + filled_,
            kPieceBytes - filled_};
  }
  void wrote(std::size_t bytes) { filled_ += bytes; }
  std::vector<std::string> done() {
    if (!pieces_.empty()) pieces_.back().resize(filled_);
    std::erase_if(pieces_, [](const std::string& piece) { return piece.empty(); });
    return std::move(pieces_);
  }

 private:
  std::vector<std::string> pieces_;
  std::size_t filled_ = 0;  // of the last piece
};

std::vector<std::string> gzipped(std::span<const std::string_view> pieces) {
  z_stream stream{};
  // 16 above the window's bits asks for the gzip wrapper.
  if (deflateInit2(&stream, kGzipLevel, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw CodingFailed("zlib could not start compressing");
  }
  const std::unique_ptr<z_stream, decltype(&deflateEnd)> end(&stream, &deflateEnd);
  Pieces out;
  auto run = [&](int flush) {
    int result = Z_OK;
    do {
      auto [at, room] = out.room();
      stream.next_out = at;
      stream.avail_out = static_cast<uInt>(room);
      result = deflate(&stream, flush);
      if (result == Z_STREAM_ERROR) throw CodingFailed("zlib could not compress a page");
      out.wrote(room - stream.avail_out);
    } while (stream.avail_out == 0 || (flush == Z_FINISH && result != Z_STREAM_END));
  };
  for (const std::string_view piece : pieces) {
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
    stream.avail_in = static_cast<uInt>(piece.size());
    run(Z_NO_FLUSH);
  }
  run(Z_FINISH);
  return out.done();
}

std::vector<std::string> brotlied(std::span<const std::string_view> pieces) {
  const std::unique_ptr<BrotliEncoderState, decltype(&BrotliEncoderDestroyInstance)> state(
      BrotliEncoderCreateInstance(nullptr, nullptr, nullptr), &BrotliEncoderDestroyInstance);
  if (!state || !BrotliEncoderSetParameter(state.get(), BROTLI_PARAM_QUALITY, kBrotliQuality) ||
      !BrotliEncoderSetParameter(state.get(), BROTLI_PARAM_MODE, BROTLI_MODE_TEXT)) {
    throw CodingFailed("brotli could not start compressing");
  }
  Pieces out;
  auto run = [&](std::string_view input, BrotliEncoderOperation operation) {
    std::size_t inputLeft = input.size();
    const auto* next = reinterpret_cast<const uint8_t*>(input.data());
    do {
      auto [at, room] = out.room();
      std::size_t roomLeft = room;
      if (!BrotliEncoderCompressStream(state.get(), operation, &inputLeft, &next, &roomLeft, &at,
                                       nullptr)) {
        throw CodingFailed("brotli could not compress a page");
      }
      out.wrote(room - roomLeft);
    } while (inputLeft != 0 || BrotliEncoderHasMoreOutput(state.get()) ||
             (operation == BROTLI_OPERATION_FINISH && !BrotliEncoderIsFinished(state.get())));
  };
  for (const std::string_view piece : pieces) run(piece, BROTLI_OPERATION_PROCESS);
  run({}, BROTLI_OPERATION_FINISH);
  return out.done();
}

}  // namespace

std::string_view codingName(Coding coding) {
  return coding == Coding::identity ? std::string_view() : kind(coding);
}

const std::string& codingIdentity(Coding coding) {
  static const std::string identities[] = {
      "",
      "gzip zlib " + std::string(zlibVersion()) + " level " + std::to_string(kGzipLevel),
      "br brotli " + std::to_string(BrotliEncoderVersion()) + " quality " +
          std::to_string(kBrotliQuality)};
  return identities[static_cast<int>(coding)];
}

Coding chooseCoding(const std::optional<std::string>& acceptEncoding) {
  if (!acceptEncoding) return Coding::identity;
  Weights weights;
  if (!eachListElement(*acceptEncoding,
                       [&](std::string_view& rest) { return takeElement(rest, weights); })) {
    return Coding::identity;
  }
  Coding best = Coding::identity;
  int bestWeight = 0;
  // identity is acceptable unless refused by name or by "*" without its own weight.
  for (const Coding coding : {Coding::br, Coding::gzip, Coding::identity}) {
    int weight = weights.named[static_cast<int>(coding)];
    if (weight < 0) weight = coding == Coding::identity && weights.star < 0 ? 1 : weights.star;
    if (weight > bestWeight) best = coding, bestWeight = weight;
  }
  return best;
}

std::vector<std::string> encoded(std::span<const std::string_view> pieces, Coding coding) {
  switch (coding) {
    case Coding::gzip: return gzipped(pieces);
    case Coding::br: return brotlied(pieces);
    case Coding::identity: break;
  }
  return {pieces.begin(), pieces.end()};
}

}  // namespace quorvel
