#include "hosts/http/archive_download.h"

#include <new>
#include <string>
#include <type_traits>
#include <utility>

#include "core/text.h"
#include "hosts/http/event_loop.h"
#include "hosts/http/hand_over.h"
#include "hosts/http/responses.h"

namespace quorvel {
namespace {

// A chunk is made in one job: large enough that the jobs and the wake-ups of the loop cost
// little beside the bytes, small beside the 4 MiB a download may hold. Its buffer has room
// for what the last file read of a chunk and libarchive's own blocks add past it, so it is
// allocated once.
constexpr std::size_t kChunkBytes = 1 << 20;
constexpr std::size_t kChunkRoom = kChunkBytes + (512 << 10);
// What one job reads at the most, so that a file that compresses well (zeros, logs) holds a
// page thread for milliseconds, not seconds.
constexpr std::size_t kMostReadBytes = 4 << 20;

struct Download {
  h2o_req_t* req;
  std::shared_ptr<FolderArchive> archive;
  PagePool* pool;
  ArchiveFailed failed;
  Mailbox::Address mailbox;
  std::string buffer;  // the chunk being sent, or being made
  // Expires with the body: a chunk made after the request ended is dropped.
  std::shared_ptr<int> alive;
  std::shared_ptr<HeldBytes::Hold> hold;
};

struct ArchiveBody {
  h2o_generator_t generator;  // first: h2o hands back its address
  Download* download;         // owned, deleted with the body
};
static_assert(std::is_standard_layout_v<ArchiveBody>);

struct Chunk {
  std::string bytes;
  bool last = false;
  std::exception_ptr failure;
};

void deliver(Download& body, Chunk& chunk) noexcept {
  Connection& connection = connectionOf(body.req);
  connection.watch.awaitingPage(false, connection.loop.now());
  body.buffer = std::move(chunk.bytes);
  // The archive is not being made: what it keeps can be read.
  body.hold->resize(kDownloadBytes + body.archive->heldBytes());
  if (chunk.failure) {
    body.failed(chunk.failure);
    h2o_send(body.req, nullptr, 0, H2O_SEND_STATE_ERROR);
    return;
  }
  h2o_iovec_t bytes = h2o_iovec_init(body.buffer.data(), body.buffer.size());
  h2o_send(body.req, &bytes, 1, chunk.last ? H2O_SEND_STATE_FINAL : H2O_SEND_STATE_IN_PROGRESS);
}

// A job that made nothing yet goes to the back of the queue, behind the pages asked for
// meanwhile, and goes on where it stopped. Only the loop touches body, once alive says it is
// still there.
void makeChunk(Download* body, std::weak_ptr<int> alive, std::shared_ptr<Chunk> chunk,
               std::shared_ptr<FolderArchive> archive, Mailbox::Address mailbox,
               PagePool* pool) noexcept {
  if (alive.expired()) return;
  try {
    chunk->last = archive->produce(chunk->bytes, kChunkBytes, kMostReadBytes);
    if (!chunk->last && chunk->bytes.empty()) {
      return pool->submit([=] { makeChunk(body, alive, chunk, archive, mailbox, pool); });
    }
  } catch (...) {
    chunk->failure = std::current_exception();
  }
  handBack(mailbox, std::move(alive), std::move(chunk),
           [body](Chunk& made) { deliver(*body, made); });
}

// The buffer goes to the job and comes back filled; no other thread touches the archive
// meanwhile.
void makeNextChunk(Download& body) noexcept {
  auto chunk = std::make_shared<Chunk>();
  chunk->bytes = std::move(body.buffer);
  chunk->bytes.clear();
  Connection& connection = connectionOf(body.req);
  connection.watch.awaitingPage(true, connection.loop.now());
  try {
    body.pool->submit([body = &body, alive = std::weak_ptr<int>(body.alive), chunk,
                       archive = body.archive, mailbox = body.mailbox, pool = body.pool] {
      makeChunk(body, alive, chunk, archive, mailbox, pool);
    });
  } catch (...) {
    chunk->failure = std::current_exception();
    deliver(body, *chunk);
  }
}

void proceedArchive(h2o_generator_t* generator, h2o_req_t*) noexcept {
  makeNextChunk(*reinterpret_cast<ArchiveBody*>(generator)->download);
}

void stopArchive(h2o_generator_t*, h2o_req_t*) noexcept {}

void disposeArchive(void* body) noexcept { delete static_cast<ArchiveBody*>(body)->download; }

}  // namespace

AnswerText archiveRefusal(TreeWalk::Start start) {
  switch (start) {
    case TreeWalk::Start::badRequest: return kArchiveFolderRefused;
    case TreeWalk::Start::notFound: return kArchiveFolderMissing;
    default: return kArchiveFolderUnlisted;
  }
}

std::string_view archiveContentType(ArchiveFormat format) {
  return format == ArchiveFormat::tar ? "application/x-tar" : "application/zip";
}

std::string archiveFolderName(std::string_view folder, std::string_view startingDirectory) {
  std::string name;
  for (std::string_view path : {startingDirectory, folder}) {
    for (std::string& part : split(path, '/')) {
      if (!part.empty() && part != ".") name = std::move(part);
    }
  }
  return name.empty() ? "folder" : name;
}

std::string archiveFileName(std::string_view folderName, ArchiveFormat format) {
  return std::string(folderName) + (format == ArchiveFormat::tar ? ".tar" : ".zip");
}

void sendArchive(h2o_req_t* req, std::shared_ptr<FolderArchive> archive,
                 std::string_view contentType, std::string_view fileName, PagePool& pool,
                 ArchiveFailed failed, std::shared_ptr<HeldBytes::Hold> hold) {
  req->res.status = 200;
  req->res.reason = statusText(200).reason;
  addHeader(req, "content-type", contentType);
  addHeader(req, "content-disposition", attachmentDisposition(fileName));
  addCommonHeaders(req);
  std::string buffer;
  if (!isHead(req)) buffer.reserve(kChunkRoom);
  auto download = std::make_unique<Download>(Download{
      req, std::move(archive), &pool, std::move(failed), EventLoop::current().mailbox(),
      std::move(buffer), std::make_shared<int>(), std::move(hold)});
  // Nothing that can throw is left once h2o holds the memory: its disposer runs in any case.
  void* memory = h2o_mem_alloc_shared(&req->pool, sizeof(ArchiveBody), &disposeArchive);
  auto* body = new (memory) ArchiveBody{{&proceedArchive, &stopArchive}, download.release()};
  h2o_start_response(req, &body->generator);
  if (isHead(req)) return h2o_send(req, nullptr, 0, H2O_SEND_STATE_FINAL);
  makeNextChunk(*body->download);
}

}  // namespace quorvel
