#pragma once

#include <zlib.h>

#include <cstdint>
#include <deque>
#include <string>

#include "hosts/archive/archive_writer.h"

namespace quorvel {

// A zip made as it is sent: each file's local header goes out before its bytes, deflated, and
// its sizes and CRC follow them in a data descriptor. What the central directory needs is
// kept in a compact record an entry and the entry's name, and the directory is written at
// the end a buffer at a time, as the files were.
class ZipWriter final : public ArchiveWriter {
 public:
  ZipWriter();
  ~ZipWriter() override;
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  void addFolder(const std::string& name, const struct stat& status) override;
  void beginFile(const std::string& name, const struct stat& status) override;
  void addData(const char* bytes, std::size_t size) override;
  bool finish(std::size_t least) override;
  std::size_t heldBytes() const override;

 private:
  // What the central directory says of one entry.
  struct Record {
    std::uint64_t offset = 0;  // of its local header
    std::uint64_t compressed = 0;
    std::uint64_t size = 0;
    std::uint64_t nameEnd = 0;  // in names_, where the name before it ends
    std::int64_t mtime = 0;
    std::uint32_t crc = 0;
    std::uint16_t mode = 0;  // the Unix type and permissions
    bool deflated = false;   // and so with a data descriptor
    bool zip64 = false;      // its descriptor and local header have 64-bit sizes
  };

  void addEntry(const std::string& name, const struct stat& status, bool folder);
  void endFile();
  void deflateSome(int flush);
  void writeCentral(const Record& record, std::uint64_t nameStart);
  void writeEnd();
  void put(const std::string& bytes);

  z_stream stream_{};
  std::deque<Record> records_;
  std::deque<char> names_;
  bool inFile_ = false;
  std::uint64_t written_ = 0;  // bytes of the archive so far
  std::size_t nextCentral_ = 0;
  std::uint64_t centralStart_ = 0;
};

}  // namespace quorvel
