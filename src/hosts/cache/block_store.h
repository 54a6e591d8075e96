#pragma once

#include <cstddef>
#include <mutex>
#include <vector>

namespace quorvel {

// Memory of one size of block for what a process keeps for long: a single anonymous mapping,
// reserved at once and touched only as its blocks are first written. The block freed last is
// the next one given, so that the blocks in use keep to the memory touched already: however
// the sizes of what is kept and dropped vary, the process grows by no more than the mapping,
// where the heap would leave holes between what it keeps. Safe from any thread.
class BlockStore {
 public:
  // As many whole blocks of blockBytes as mostBytes holds; none when it holds none.
  BlockStore(std::size_t mostBytes, std::size_t blockBytes);
  ~BlockStore();
  BlockStore(const BlockStore&) = delete;
  BlockStore& operator=(const BlockStore&) = delete;

  std::size_t blockBytes() const { return blockBytes_; }
  std::size_t blockCount() const { return blockCount_; }
  std::size_t freeBlocks() const;

  // The blocks that bytes take.
  std::size_t blocksFor(std::size_t bytes) const { return (bytes + blockBytes_ - 1) / blockBytes_; }

  // count blocks, the last freed first; none when fewer are free.
  std::vector<char*> take(std::size_t count);

  // Blocks taken before, free again.
  void give(const std::vector<char*>& blocks);

 private:
  const std::size_t blockBytes_;
  const std::size_t blockCount_;
  char* memory_ = nullptr;
  mutable std::mutex mutex_;
  // Blocks given back, the next one given last; room for every block handed out, so that
  // giving back never allocates. Blocks never handed out are not listed: the list grows
  // with the memory touched, not with the bound.
  std::vector<char*> free_;
  std::size_t untouched_ = 0;  // the first block never handed out
};

}  // namespace quorvel
