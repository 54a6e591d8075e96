#include "hosts/cache/block_store.h"

#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>

#include "core/errors.h"

namespace quorvel {

BlockStore::BlockStore(std::size_t mostBytes, std::size_t blockBytes)
    : blockBytes_(blockBytes), blockCount_(mostBytes / blockBytes) {
  if (blockCount_ == 0) return;
  // Reserved, not committed: a page of it costs memory once written, and the bound is what
  // the administrator gave, whatever the system's overcommit would grant.
  void* memory = mmap(nullptr, blockCount_ * blockBytes_, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (memory == MAP_FAILED) {
    const int reason = errno;
    throw Error("cannot reserve " + std::to_string(blockCount_ * blockBytes_) +
                " bytes for the pages kept: " + std::generic_category().message(reason));
  }
  memory_ = static_cast<char*>(memory);
}

BlockStore::~BlockStore() {
  if (memory_) munmap(memory_, blockCount_ * blockBytes_);
}

std::size_t BlockStore::freeBlocks() const {
  const std::lock_guard lock(mutex_);
  return free_.size() + (blockCount_ - untouched_);
}

std::vector<char*> BlockStore::take(std::size_t count) {
  const std::lock_guard lock(mutex_);
  const std::size_t given = std::min(count, free_.size());
  if (count - given > blockCount_ - untouched_) return {};
  free_.reserve(untouched_ + (count - given));
  std::vector<char*> blocks(free_.rbegin(), free_.rbegin() + static_cast<std::ptrdiff_t>(given));
  free_.resize(free_.size() - given);
  // Then blocks never used, the lowest first, so that the memory touched grows from one end.
  for (; blocks.size() < count; ++untouched_) blocks.push_back(memory_ + untouched_ * blockBytes_);
  return blocks;
}

void BlockStore::give(const std::vector<char*>& blocks) {
  const std::lock_guard lock(mutex_);
  // The first block of a page on top: the next page starts where this one did.
  free_.insert(free_.end(), blocks.rbegin(), blocks.rend());
}

}  // namespace quorvel
