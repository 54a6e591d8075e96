#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/errors.h"

struct archive;
struct archive_entry;

namespace quorvel {

enum class ArchiveFormat { tar, zip };

// The format a request names: "tar" or "zip"; nullopt for any other.
std::optional<ArchiveFormat> archiveFormatNamed(std::string_view name);

// libarchive refused an entry or its bytes.
struct ArchiveError : Error {
  using Error::Error;
};

// One archive written with libarchive into whatever buffer is given, as it is made: tar as
// POSIX pax (ustar headers while names and sizes fit), zip deflated, with zip64 records where
// a size or an offset passes 4 GiB. A name that is not UTF-8 keeps its bytes in a tar; in a zip,
// whose names are UTF-8 or nothing, it has one U+FFFD for each byte that begins no valid
// character, or for a sequence cut short. Entries carry their names, sizes, modes and times,
// never the owner's names or numbers.
class ArchiveWriter {
 public:
  explicit ArchiveWriter(ArchiveFormat format);
  ~ArchiveWriter();
  ArchiveWriter(const ArchiveWriter&) = delete;
  ArchiveWriter& operator=(const ArchiveWriter&) = delete;

  // Where the bytes made from now on are appended.
  void writeTo(std::string& out) { out_ = &out; }

  void addFolder(const std::string& name, const struct stat& status);
  // Its bytes follow through addData, as many as status.st_size at most: fewer end the
  // entry early, filled up with zero bytes where the format needs it.
  void beginFile(const std::string& name, const struct stat& status);
  void addData(const char* bytes, std::size_t size);
  // Writes what ends the archive: the zip's central directory, the tar's last blocks.
  void finish();

 private:
  static ssize_t onWrite(struct archive*, void* self, const void* bytes, std::size_t size);
  void writeHeader(const std::string& name, const struct stat& status, mode_t type);
  void check(int status, std::string_view what) const;

  const ArchiveFormat format_;
  struct archive* archive_;
  struct archive_entry* entry_;
  std::string* out_ = nullptr;
};

}  // namespace quorvel
