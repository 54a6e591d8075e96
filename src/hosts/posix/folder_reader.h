#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "port/file_system.h"
#include "hosts/posix/posix_calls.h"
#include "hosts/posix/reachability.h"
#include "hosts/posix/spare_threads.h"

namespace quorvel {

// What one pass over a folder found, each collection in name order (listedBefore).
struct FolderRecords {
  std::vector<FileEntry> files;
  std::vector<FolderEntry> subfolders;
};

// How the reachability rule judges the entries of a listed folder.
struct EntryJudge {
  LinkJudge links;                       // each symbolic link
  std::optional<FileIdentity> unserved;  // the file left out by whatever name
};

// Reads the open folder once: one readdir pass and one fstatat per entry, never following a
// link; each symbolic link is listed as the judge's `links` judges it, and the unserved file
// not at all. An entry that is neither a folder nor a regular file, or that cannot be
// described, is a system entry. Takes the descriptor. Throws FileSystemError when the folder
// cannot be read to its end. With `spare`, all names are read first and then stat'ed and
// judged on this thread and on what spare lends: the same records, sooner.
FolderRecords readFolderRecords(PosixCalls& calls, UniqueFd folder, const std::string& folderPath,
                                const EntryJudge& judge, SpareThreads* spare = nullptr);

// What a folder read found, shared: a page in flight keeps its snapshot after the folder cache
// has dropped it.
using FolderSnapshot = std::shared_ptr<const FolderRecords>;

// Reads the folder now, as readFolderRecords does.
FolderSnapshot readFolderSnapshot(PosixCalls& calls, UniqueFd folder, const std::string& path,
                                  const EntryJudge& judge, SpareThreads* spare = nullptr);

}  // namespace quorvel
