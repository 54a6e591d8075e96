#include "hosts/http/file_sender.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "hosts/http/responses.h"

namespace quorvel {
namespace {

// The most read into memory for one write: a large file goes out in a few turns of the loop,
// and a client that reads slowly holds no more than this.
constexpr std::size_t kChunk = 256 * 1024;

// What the body sends in order: a text, or bytes of the file.
struct Segment {
  std::string text;
  ByteSpan file;
};

// h2o asks for the next chunk once the one before is written.
struct FileBody {
  h2o_generator_t generator;  // first: h2o hands back its address
  UniqueFd file;
  std::vector<Segment> segments;
  std::size_t next = 0;  // the segment under way
  std::uint64_t done = 0;  // of its bytes, those already sent
  char* buffer = nullptr;  // in the request's pool
  std::size_t capacity = 0;
};
static_assert(std::is_standard_layout_v<FileBody>);

std::uint64_t lengthOf(const Segment& segment) {
  return segment.text.empty() ? segment.file.length : segment.text.size();
}

// Fills the buffer from the segments; false when the file ends early.
bool fill(FileBody& body, std::size_t& filled) {
  while (filled < body.capacity && body.next < body.segments.size()) {
    const Segment& segment = body.segments[body.next];
    const std::size_t room = body.capacity - filled;
    const auto wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(room, lengthOf(segment) - body.done));
    char* into = body.buffer + filled;
    std::size_t got = wanted;
    if (!segment.text.empty()) {
      segment.text.copy(into, wanted, static_cast<std::size_t>(body.done));
    } else {
      const ssize_t read = ::pread(body.file.get(), into, wanted,
                                   static_cast<off_t>(segment.file.first + body.done));
      if (read < 0 && errno == EINTR) continue;
      if (read <= 0) return false;
      got = static_cast<std::size_t>(read);
    }
    filled += got;
    body.done += got;
    if (body.done == lengthOf(segment)) {
      ++body.next;
      body.done = 0;
    }
  }
  return true;
}

void sendNextChunk(FileBody& body, h2o_req_t* req) noexcept {
  std::size_t filled = 0;
  if (!fill(body, filled)) {
    h2o_send(req, nullptr, 0, H2O_SEND_STATE_ERROR);
    return;
  }
  h2o_iovec_t chunk = h2o_iovec_init(body.buffer, filled);
  const bool last = body.next == body.segments.size();
  h2o_send(req, &chunk, 1, last ? H2O_SEND_STATE_FINAL : H2O_SEND_STATE_IN_PROGRESS);
}

void proceedFile(h2o_generator_t* generator, h2o_req_t* req) noexcept {
  sendNextChunk(*reinterpret_cast<FileBody*>(generator), req);
}

void stopFile(h2o_generator_t*, h2o_req_t*) noexcept {}

void disposeFile(void* body) noexcept { static_cast<FileBody*>(body)->~FileBody(); }

std::string contentRange(const ByteSpan& span, std::uint64_t size) {
  return "bytes " + std::to_string(span.first) + "-" +
         std::to_string(span.first + span.length - 1) + "/" + std::to_string(size);
}

// A boundary no file can guess: 24 random hex digits.
std::string boundary() {
  thread_local std::mt19937_64 random{std::random_device{}()};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (int i = 0; i < 24; ++i) text += kHex[random() & 0xf];
  return text;
}

// The parts of a multipart/byteranges body (RFC 9110 section 14.6), each with its own headers.
std::vector<Segment> multipart(std::span<const ByteSpan> spans, std::uint64_t size,
                               std::string_view contentType, const std::string& boundary) {
  std::vector<Segment> segments;
  for (const ByteSpan& span : spans) {
    segments.push_back({(segments.empty() ? "" : "\r\n") + ("--" + boundary) +
                            "\r\nContent-Type: " + std::string(contentType) +
                            "\r\nContent-Range: " + contentRange(span, size) + "\r\n\r\n",
                        {}});
    segments.push_back({{}, span});
  }
  segments.push_back({"\r\n--" + boundary + "--\r\n", {}});
  return segments;
}

}  // namespace

void sendFile(h2o_req_t* req, UniqueFd file, const struct stat& status,
              std::string_view contentType, std::span<const ByteSpan> spans) {
  const auto size = static_cast<std::uint64_t>(status.st_size);
  std::vector<Segment> segments;
  std::string type(contentType);
  if (spans.size() > 1) {
    const std::string separator = boundary();
    segments = multipart(spans, size, contentType, separator);
    type = "multipart/byteranges; boundary=" + separator;
  } else {
    segments.push_back({{}, spans.empty() ? ByteSpan{0, size} : spans.front()});
    if (!spans.empty()) addHeader(req, "content-range", contentRange(spans.front(), size));
  }
  std::erase_if(segments, [](const Segment& segment) { return lengthOf(segment) == 0; });
  std::uint64_t length = 0;
  for (const Segment& segment : segments) length += lengthOf(segment);

  req->res.status = spans.empty() ? 200 : 206;
  req->res.reason = statusText(req->res.status).reason;
  req->res.content_length = length;
  addHeader(req, "content-type", type);
  addHeader(req, "etag", entityTag(status));
  addHeader(req, "last-modified", lastModified(status));
  addHeader(req, "accept-ranges", "bytes");

  void* memory = h2o_mem_alloc_shared(&req->pool, sizeof(FileBody), &disposeFile);
  auto* body = new (memory) FileBody{{&proceedFile, &stopFile}, std::move(file),
                                     std::move(segments), 0, 0, nullptr, 0};
  h2o_start_response(req, &body->generator);
  if (isHead(req) || length == 0) {
    h2o_send(req, nullptr, 0, H2O_SEND_STATE_FINAL);
    return;
  }
  body->capacity = static_cast<std::size_t>(std::min<std::uint64_t>(length, kChunk));
  body->buffer = static_cast<char*>(h2o_mem_alloc_pool(&req->pool, body->capacity));
  sendNextChunk(*body, req);
}

}  // namespace quorvel
