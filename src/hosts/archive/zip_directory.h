#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// What a zip's central directory says of one entry.
struct ZipRecord {
  std::uint64_t offset = 0;  // of its local header
  std::uint64_t compressed = 0;
  std::uint64_t size = 0;
  std::int64_t mtime = 0;
  std::uint32_t crc = 0;
  std::uint16_t mode = 0;  // the Unix type and permissions
  bool deflated = false;   // and so with a data descriptor
  bool zip64 = false;      // its descriptor and local header have 64-bit sizes
};

// The records of a zip's entries, kept until the central directory is written, packed: each
// number as the difference from the entry before where that is small (offsets, times), in as
// few bytes as it needs, and each name as the length it shares with the name before and the
// rest. An empty file beside its siblings takes about a dozen bytes and the end of its name.
// Held in blocks, so that it grows without copying.
class ZipDirectory {
 public:
  void append(const ZipRecord& record, std::string_view name);
  std::size_t count() const { return count_; }
  // The blocks held, in bytes.
  std::size_t heldBytes() const { return blocks_.size() * kBlockBytes; }

  // The records in their order, once all are appended.
  class Reader {
   public:
    explicit Reader(const ZipDirectory& directory) : directory_(directory) {}
    // The next record and its whole name; false past the last.
    bool next(ZipRecord& record, std::string& name);

   private:
    unsigned char byte();
    std::uint64_t number();

    const ZipDirectory& directory_;
    std::size_t read_ = 0;  // records read
    std::size_t at_ = 0;    // bytes read
    ZipRecord last_;
    std::string lastName_;
  };

 private:
  static constexpr std::size_t kBlockBytes = 64 << 10;

  void put(unsigned char byte);
  void putNumber(std::uint64_t value);

  std::vector<std::unique_ptr<unsigned char[]>> blocks_;
  std::size_t used_ = 0;  // bytes in all blocks
  std::size_t count_ = 0;
  ZipRecord last_;
  std::string lastName_;
};

}  // namespace quorvel
