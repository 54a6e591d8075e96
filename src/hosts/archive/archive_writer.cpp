#include "hosts/archive/archive_writer.h"

#include <archive.h>
#include <archive_entry.h>

#include <locale.h>

#include <new>

#include "core/escaping.h"
#include "hosts/archive/zip_writer.h"

namespace quorvel {
namespace {

// libarchive reads and converts names by the calling thread's locale, which in a server is
// "C": names outside ASCII would be refused, or worse. Its calls run in C.UTF-8 instead, so
// that UTF-8 names go in as UTF-8.
class Utf8Names {
 public:
  Utf8Names() : previous_(uselocale(locale())) {}
  ~Utf8Names() { uselocale(previous_); }
  Utf8Names(const Utf8Names&) = delete;
  Utf8Names& operator=(const Utf8Names&) = delete;

 private:
  // Made once and never freed; without it (locale_t)0 leaves the thread's locale as it is.
  static locale_t locale() {
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
    return utf8;
  }
  locale_t previous_;
};

// A tar by libarchive: what it keeps does not grow with the entries.
class TarWriter final : public ArchiveWriter {
 public:
  TarWriter();
  ~TarWriter() override;
  TarWriter(const TarWriter&) = delete;
  TarWriter& operator=(const TarWriter&) = delete;

  void addFolder(const std::string& name, const struct stat& status) override;
  void beginFile(const std::string& name, const struct stat& status) override;
  void addData(const char* bytes, std::size_t size) override;
  bool finish(std::size_t least) override;
  std::size_t heldBytes() const override { return 0; }

 private:
  static ssize_t onWrite(struct archive*, void* self, const void* bytes, std::size_t size);
  void writeHeader(const std::string& name, const struct stat& status, mode_t type);
  void check(int status, std::string_view what) const;

  struct archive* archive_;
  struct archive_entry* entry_;
};

TarWriter::TarWriter() : archive_(archive_write_new()), entry_(archive_entry_new()) {
  const Utf8Names names;
  if (!archive_ || !entry_) {
    archive_write_free(archive_);
    archive_entry_free(entry_);
    throw std::bad_alloc();
  }
  try {
    check(archive_write_set_format_pax_restricted(archive_), "choose tar");
    check(archive_write_open(archive_, this, nullptr, &TarWriter::onWrite, nullptr),
          "open the archive");
  } catch (...) {
    archive_write_free(archive_);
    archive_entry_free(entry_);
    throw;
  }
}

// An archive not finished is dropped as it is: nothing more is written.
TarWriter::~TarWriter() {
  const Utf8Names names;
  stopWriting();
  archive_write_free(archive_);
  archive_entry_free(entry_);
}

ssize_t TarWriter::onWrite(struct archive*, void* self, const void* bytes, std::size_t size) {
  static_cast<TarWriter*>(self)->write(bytes, size);
  return static_cast<ssize_t>(size);
}

void TarWriter::addFolder(const std::string& name, const struct stat& status) {
  writeHeader(name + "/", status, AE_IFDIR);
  check(archive_write_finish_entry(archive_), "end a folder");
}

void TarWriter::beginFile(const std::string& name, const struct stat& status) {
  writeHeader(name, status, AE_IFREG);
}

void TarWriter::addData(const char* bytes, std::size_t size) {
  const Utf8Names names;
  while (size > 0) {
    const la_ssize_t written = archive_write_data(archive_, bytes, size);
    if (written <= 0) check(ARCHIVE_FATAL, "write a file's bytes");
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
}

// The last blocks are a few KiB: written at once.
bool TarWriter::finish(std::size_t) {
  const Utf8Names names;
  check(archive_write_close(archive_), "end the archive");
  return true;
}

void TarWriter::writeHeader(const std::string& name, const struct stat& status, mode_t type) {
  const Utf8Names names;
  archive_entry_clear(entry_);
  // A tar keeps a name's bytes whatever they are, marked as bytes in its pax header.
  if (isValidUtf8(name)) {
    archive_entry_set_pathname_utf8(entry_, name.c_str());
  } else {
    archive_entry_copy_pathname(entry_, name.c_str());
  }
  archive_entry_set_filetype(entry_, type);
  archive_entry_set_perm(entry_, archivedPermissions(status, type == AE_IFDIR));
  archive_entry_set_size(entry_, type == AE_IFREG ? status.st_size : 0);
  archive_entry_set_mtime(entry_, status.st_mtim.tv_sec, status.st_mtim.tv_nsec);
  check(archive_write_header(archive_, entry_), "write an entry's header");
}

// A warning (a name that no character set of the format holds) still writes the entry.
void TarWriter::check(int status, std::string_view what) const {
  if (status >= ARCHIVE_WARN) return;
  const char* detail = archive_error_string(archive_);
  throw ArchiveError("cannot " + std::string(what) + ": " + (detail ? detail : "libarchive failed"));
}

}  // namespace

std::optional<ArchiveFormat> archiveFormatNamed(std::string_view name) {
  if (name == "tar") return ArchiveFormat::tar;
  if (name == "zip") return ArchiveFormat::zip;
  return std::nullopt;
}

std::unique_ptr<ArchiveWriter> makeArchiveWriter(ArchiveFormat format) {
  if (format == ArchiveFormat::tar) return std::make_unique<TarWriter>();
  return std::make_unique<ZipWriter>();
}

mode_t archivedPermissions(const struct stat& status, bool folder) {
  return folder || (status.st_mode & S_IXUSR) ? 0755 : 0644;
}

}  // namespace quorvel
