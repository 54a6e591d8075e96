#include "hosts/archive/archive_writer.h"

#include <archive.h>
#include <archive_entry.h>

#include <locale.h>

#include <new>

#include "core/escaping.h"

namespace quorvel {
namespace {

// libarchive reads and converts names by the calling thread's locale, which in a server is
// "C": names outside ASCII would be refused, or worse. Its calls run in C.UTF-8 instead, so
// that UTF-8 names go in as UTF-8, flagged so in a zip.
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

// The archive's own modes: what the owner may run stays runnable, nothing else is kept.
mode_t permissions(const struct stat& status, mode_t type) {
  return type == AE_IFDIR || (status.st_mode & S_IXUSR) ? 0755 : 0644;
}

}  // namespace

std::optional<ArchiveFormat> archiveFormatNamed(std::string_view name) {
  if (name == "tar") return ArchiveFormat::tar;
  if (name == "zip") return ArchiveFormat::zip;
  return std::nullopt;
}

ArchiveWriter::ArchiveWriter(ArchiveFormat format)
    : format_(format), archive_(archive_write_new()), entry_(archive_entry_new()) {
  const Utf8Names names;
  if (!archive_ || !entry_) {
    archive_write_free(archive_);
    archive_entry_free(entry_);
    throw std::bad_alloc();
  }
  try {
    if (format == ArchiveFormat::tar) {
      check(archive_write_set_format_pax_restricted(archive_), "choose tar");
    } else {
      check(archive_write_set_format_zip(archive_), "choose zip");
    }
    check(archive_write_open(archive_, this, nullptr, &ArchiveWriter::onWrite, nullptr),
          "open the archive");
  } catch (...) {
    archive_write_free(archive_);
    archive_entry_free(entry_);
    throw;
  }
}

// An archive not finished is dropped as it is: nothing more is written.
ArchiveWriter::~ArchiveWriter() {
  const Utf8Names names;
  out_ = nullptr;
  archive_write_free(archive_);
  archive_entry_free(entry_);
}

ssize_t ArchiveWriter::onWrite(struct archive*, void* self, const void* bytes, std::size_t size) {
  auto* writer = static_cast<ArchiveWriter*>(self);
  if (writer->out_) writer->out_->append(static_cast<const char*>(bytes), size);
  return static_cast<ssize_t>(size);
}

void ArchiveWriter::addFolder(const std::string& name, const struct stat& status) {
  writeHeader(name + "/", status, AE_IFDIR);
  check(archive_write_finish_entry(archive_), "end a folder");
}

void ArchiveWriter::beginFile(const std::string& name, const struct stat& status) {
  writeHeader(name, status, AE_IFREG);
}

void ArchiveWriter::addData(const char* bytes, std::size_t size) {
  const Utf8Names names;
  while (size > 0) {
    const la_ssize_t written = archive_write_data(archive_, bytes, size);
    if (written <= 0) check(ARCHIVE_FATAL, "write a file's bytes");
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
}

void ArchiveWriter::finish() {
  const Utf8Names names;
  check(archive_write_close(archive_), "end the archive");
}

void ArchiveWriter::writeHeader(const std::string& name, const struct stat& status, mode_t type) {
  const Utf8Names names;
  archive_entry_clear(entry_);
  // A tar keeps a name's bytes whatever they are, marked as bytes in its pax header.
  // A zip's names are UTF-8 or an old code page: what is not UTF-8 becomes U+FFFD.
  if (isValidUtf8(name)) {
    archive_entry_set_pathname_utf8(entry_, name.c_str());
  } else if (format_ == ArchiveFormat::tar) {
    archive_entry_copy_pathname(entry_, name.c_str());
  } else {
    archive_entry_set_pathname_utf8(entry_, withValidUtf8(name).c_str());
  }
  archive_entry_set_filetype(entry_, type);
  archive_entry_set_perm(entry_, permissions(status, type));
  archive_entry_set_size(entry_, type == AE_IFREG ? status.st_size : 0);
  archive_entry_set_mtime(entry_, status.st_mtim.tv_sec, status.st_mtim.tv_nsec);
  check(archive_write_header(archive_, entry_), "write an entry's header");
}

// A warning (a name that no character set of the format holds) still writes the entry.
void ArchiveWriter::check(int status, std::string_view what) const {
  if (status >= ARCHIVE_WARN) return;
  const char* detail = archive_error_string(archive_);
  throw ArchiveError("cannot " + std::string(what) + ": " + (detail ? detail : "libarchive failed"));
}

}  // namespace quorvel
