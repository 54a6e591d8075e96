#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/errors.h"

namespace quorvel {

enum class ArchiveFormat { tar, zip };

// The format a request names: "tar" or "zip"; nullopt for any other.
std::optional<ArchiveFormat> archiveFormatNamed(std::string_view name);

// An entry or its bytes could not be archived.
struct ArchiveError : Error {
  using Error::Error;
};

// One archive written into whatever buffer is given, as it is made: tar as POSIX pax by
// libarchive (ustar headers while names and sizes fit), zip deflated by zlib, with zip64
// records where a size, an offset or the number of entries passes what the old records hold.
// A name that is not UTF-8 keeps its bytes in a tar; in a zip, whose names are UTF-8 or
// nothing, it has one U+FFFD for each byte that begins no valid character, or for a sequence
// cut short. Entries carry their names, sizes, modes and times, never the owner's names or
// numbers.
class ArchiveWriter {
 public:
  virtual ~ArchiveWriter() = default;

  // Where the bytes made from now on are appended.
  void writeTo(std::string& out) { out_ = &out; }

  virtual void addFolder(const std::string& name, const struct stat& status) = 0;
  // Its bytes follow through addData, as many as status.st_size at most: fewer end the
  // entry early, filled up with zero bytes where the format needs it.
  virtual void beginFile(const std::string& name, const struct stat& status) = 0;
  virtual void addData(const char* bytes, std::size_t size) = 0;
  // Writes what ends the archive (the zip's central directory, the tar's last blocks) until
  // the buffer holds at least `least` bytes; true once all of it is written.
  virtual bool finish(std::size_t least) = 0;
  // What the writer keeps for the end of the archive, which grows with its entries.
  virtual std::size_t heldBytes() const = 0;

 protected:
  void write(const void* bytes, std::size_t size) {
    if (out_) out_->append(static_cast<const char*>(bytes), size);
  }
  std::string* out() const { return out_; }
  void stopWriting() { out_ = nullptr; }

 private:
  std::string* out_ = nullptr;
};

std::unique_ptr<ArchiveWriter> makeArchiveWriter(ArchiveFormat format);

// The mode an entry is archived with: what the owner may run stays runnable, nothing else is
// kept.
mode_t archivedPermissions(const struct stat& status, bool folder);

}  // namespace quorvel
