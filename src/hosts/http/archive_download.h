#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "hosts/archive/folder_archive.h"
#include "hosts/http/answer_policy.h"
#include "hosts/http/h2o_api.h"
#include "hosts/http/held_bytes.h"
#include "hosts/http/page_pool.h"

namespace quorvel {

// The answer to a request whose folder the listing would not list.
AnswerText archiveRefusal(TreeWalk::Start start);

std::string_view archiveContentType(ArchiveFormat format);

// The name of the archive's top folder: the last name of the folder f names, or of the
// starting directory for its top.
std::string archiveFolderName(std::string_view folder, std::string_view startingDirectory);

// The name the archive is saved as: its top folder's, with the format's extension.
std::string archiveFileName(std::string_view folderName, ArchiveFormat format);

// Told what broke an archive off after its first bytes went out.
using ArchiveFailed = std::function<void(const std::exception_ptr&)>;

// Answers the request, on its event loop, with the archive as it is made: chunked, without a
// length. Each chunk is made on a thread of the pool once h2o has sent the chunk before, into
// the one buffer the download keeps, so a client that reads slowly or not at all holds that
// buffer and nothing more, and the loop never waits for the disk. A client gone drops the
// archive, and with it its open files, once the chunk being made is done. A failure after
// the head went out ends the body unfinished, so that the client sees it broken.
// hold is kept until the download ends, and counts what the archive keeps as it grows.
void sendArchive(h2o_req_t* req, std::shared_ptr<FolderArchive> archive,
                 std::string_view contentType, std::string_view fileName, PagePool& pool,
                 ArchiveFailed failed, std::shared_ptr<HeldBytes::Hold> hold);

// About what one download holds while it is sent, beside what its archive keeps: its chunk
// buffer, its read buffer and the writer's compressor.
inline constexpr std::size_t kDownloadBytes = (1 << 20) + (512 << 10) + (512 << 10);

// How an archive that could begin is sent.
struct ArchiveAnswer {
  FolderArchive::Shape shape;
  std::string fileName;
  std::shared_ptr<HeldBytes::Hold> hold;  // its share of what pages and downloads hold
};

}  // namespace quorvel
