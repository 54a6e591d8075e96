#pragma once

#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string>

#include "hosts/archive/archive_writer.h"
#include "hosts/archive/zip_directory.h"

namespace quorvel {

// A zip made as it is sent: each file's local header goes out before its bytes, deflated, and
// its sizes and CRC follow them in a data descriptor. What the central directory needs is
// kept packed (ZipDirectory), and the directory is written at the end a buffer at a time, as
// the files were.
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
  void addEntry(const std::string& name, const struct stat& status, bool folder);
  void endEntry();
  void deflateSome(int flush);
  void writeCentral(const ZipRecord& record, const std::string& name);
  void writeEnd();
  void put(const std::string& bytes);

  z_stream stream_{};
  ZipDirectory directory_;
  std::optional<ZipRecord> entry_;  // the entry being written, not yet in the directory
  std::string entryName_;
  std::uint64_t written_ = 0;  // bytes of the archive so far
  std::optional<ZipDirectory::Reader> central_;  // the directory being written
  std::uint64_t centralStart_ = 0;
};

}  // namespace quorvel
