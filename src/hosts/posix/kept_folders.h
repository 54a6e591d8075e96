#pragma once

#include <memory>
#include <string>

#include "hosts/posix/folder_reader.h"
#include "hosts/posix/posix_calls.h"
#include "hosts/posix/reachability.h"
#include "hosts/posix/spare_threads.h"

namespace quorvel {

// What a long-lived process keeps of the folders it read, as the file system asks for it; the
// folder cache above this layer is one. Safe from any thread.
class KeptFolders {
 public:
  virtual ~KeptFolders() = default;

  // The snapshot of the folder that `path` reached, when one is kept and nothing changed
  // since it was read; else null.
  virtual FolderSnapshot kept(const Reached& folder, const std::string& path) = 0;

  // The records of the folder that `path` reached, open for reading as `readable`: the
  // snapshot when nothing changed since it was read, else a read now.
  virtual FolderSnapshot records(PosixCalls& calls, UniqueFd readable, const Reached& folder,
                                 const std::string& path, const EntryJudge& judge,
                                 SpareThreads* spare) = 0;
};

}  // namespace quorvel
