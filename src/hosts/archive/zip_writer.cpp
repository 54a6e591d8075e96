// The zip format as APPNOTE.TXT describes it (version 6.3), in the subset every unzip reads:
// deflate or stored, UTF-8 names (bit 11), data descriptors (bit 3), zip64 where a field
// overflows, and the extended timestamp for the time in UTC.
#include "hosts/archive/zip_writer.h"

#include <ctime>

#include <algorithm>
#include <array>
#include <new>

#include "core/escaping.h"

namespace quorvel {
namespace {

constexpr std::uint32_t kLocalHeader = 0x04034b50;
constexpr std::uint32_t kDescriptor = 0x08074b50;
constexpr std::uint32_t kCentralHeader = 0x02014b50;
constexpr std::uint32_t kZip64End = 0x06064b50;
constexpr std::uint32_t kZip64Locator = 0x07064b50;
constexpr std::uint32_t kEnd = 0x06054b50;

constexpr std::uint16_t kUtf8Names = 1 << 11;
constexpr std::uint16_t kHasDescriptor = 1 << 3;
constexpr std::uint16_t kStored = 0, kDeflated = 8;
constexpr std::uint16_t kNeeds = 20, kNeedsZip64 = 45;
constexpr std::uint16_t kMadeOnUnix = (3 << 8) | kNeedsZip64;
constexpr std::uint16_t kZip64Field = 0x0001, kTimeField = 0x5455;
constexpr std::uint32_t kFull32 = 0xffffffff;
constexpr std::uint16_t kFull16 = 0xffff;
// Past this size a file's entry takes 64-bit sizes from its start: deflate may grow what it
// cannot compress by a few bytes in a thousand.
constexpr std::uint64_t kZip64Size = 0xf0000000;
constexpr std::size_t kDeflateOut = 64 << 10;

// Little-endian fields, appended.
class Fields {
 public:
  Fields& u16(std::uint64_t value) { return le(value, 2); }
  Fields& u32(std::uint64_t value) { return le(value, 4); }
  Fields& u64(std::uint64_t value) { return le(value, 8); }
  Fields& text(std::string_view text) {
    bytes_.append(text);
    return *this;
  }
  const std::string& bytes() const { return bytes_; }

 private:
  Fields& le(std::uint64_t value, int size) {
    for (int i = 0; i < size; ++i) bytes_.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
    return *this;
  }
  std::string bytes_;
};

std::uint32_t clamped32(std::uint64_t value) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(value, kFull32));
}

// The extended timestamp, the modification time alone: seconds since 1970 in UTC.
std::uint32_t unixTime(std::int64_t mtime) {
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(mtime, 0, kFull32));
}

// MS-DOS time and date, in local time as unzip reads them; they hold 1980 to 2107, and the
// extended timestamp holds the time itself.
std::uint32_t dosTime(std::int64_t mtime) {
  const time_t seconds = static_cast<time_t>(mtime);
  std::tm local{};
  if (!localtime_r(&seconds, &local) || local.tm_year < 80) return (1 << 5 | 1) << 16;
  if (local.tm_year > 80 + 127) return 0xff9fbf7d;  // 2107-12-31 23:59:58
  const auto time = static_cast<std::uint32_t>(local.tm_hour << 11 | local.tm_min << 5 |
                                               local.tm_sec / 2);
  const auto date = static_cast<std::uint32_t>((local.tm_year - 80) << 9 |
                                               (local.tm_mon + 1) << 5 | local.tm_mday);
  return date << 16 | time;
}

// A zip's names are UTF-8 or an old code page: what is not UTF-8 becomes U+FFFD.
std::string zipName(const std::string& name) {
  return isValidUtf8(name) ? name : withValidUtf8(name);
}

}  // namespace

ZipWriter::ZipWriter() {
  if (deflateInit2(&stream_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8,
                   Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::bad_alloc();
  }
}

ZipWriter::~ZipWriter() { deflateEnd(&stream_); }

void ZipWriter::addFolder(const std::string& name, const struct stat& status) {
  addEntry(name + "/", status, true);
}

void ZipWriter::beginFile(const std::string& name, const struct stat& status) {
  addEntry(name, status, false);
}

// An empty file, like a folder, is complete in its local header; any other is deflated, and
// its sizes follow its bytes.
void ZipWriter::addEntry(const std::string& name, const struct stat& status, bool folder) {
  endEntry();
  const std::string zipped = zipName(name);
  ZipRecord record;
  record.offset = written_;
  record.mtime = status.st_mtim.tv_sec;
  record.mode = static_cast<std::uint16_t>((folder ? S_IFDIR : S_IFREG) |
                                           archivedPermissions(status, folder));
  record.deflated = !folder && status.st_size > 0;
  record.zip64 = record.deflated && static_cast<std::uint64_t>(status.st_size) >= kZip64Size;
  Fields header;
  header.u32(kLocalHeader)
      .u16(record.zip64 ? kNeedsZip64 : kNeeds)
      .u16(kUtf8Names | (record.deflated ? kHasDescriptor : 0))
      .u16(record.deflated ? kDeflated : kStored)
      .u32(dosTime(record.mtime))
      .u32(0)
      .u32(record.zip64 ? kFull32 : 0)
      .u32(record.zip64 ? kFull32 : 0)
      .u16(zipped.size())
      .u16((record.zip64 ? 20 : 0) + 9)
      .text(zipped);
  if (record.zip64) header.u16(kZip64Field).u16(16).u64(0).u64(0);
  header.u16(kTimeField).u16(5).text("\x01").u32(unixTime(record.mtime));
  put(header.bytes());
  if (record.deflated) deflateReset(&stream_);
  entry_ = record;
  entryName_ = zipped;
}

void ZipWriter::addData(const char* bytes, std::size_t size) {
  ZipRecord& record = *entry_;
  record.crc = static_cast<std::uint32_t>(
      crc32_z(record.crc, reinterpret_cast<const Bytef*>(bytes), size));
  record.size += size;
  stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes));
  stream_.avail_in = static_cast<uInt>(size);
  deflateSome(Z_NO_FLUSH);
}

void ZipWriter::deflateSome(int flush) {
  std::array<Bytef, kDeflateOut> piece;
  for (;;) {
    stream_.next_out = piece.data();
    stream_.avail_out = piece.size();
    const int status = deflate(&stream_, flush);
    if (status == Z_STREAM_ERROR) throw ArchiveError("cannot deflate a file's bytes");
    const std::size_t made = piece.size() - stream_.avail_out;
    put(std::string(reinterpret_cast<const char*>(piece.data()), made));
    entry_->compressed += made;
    if (flush == Z_FINISH ? status == Z_STREAM_END : stream_.avail_in == 0 && made < piece.size()) {
      return;
    }
  }
}

// A deflated file's sizes and CRC follow its bytes; then the entry goes into the directory.
void ZipWriter::endEntry() {
  if (!entry_) return;
  const ZipRecord& record = *entry_;
  if (record.deflated) {
    deflateSome(Z_FINISH);
    Fields descriptor;
    descriptor.u32(kDescriptor).u32(record.crc);
    if (record.zip64) {
      descriptor.u64(record.compressed).u64(record.size);
    } else {
      descriptor.u32(record.compressed).u32(record.size);
    }
    put(descriptor.bytes());
  }
  directory_.append(record, entryName_);
  entry_.reset();
}

bool ZipWriter::finish(std::size_t least) {
  if (!central_) {
    endEntry();
    centralStart_ = written_;
    central_.emplace(directory_);
  }
  ZipRecord record;
  std::string name;
  while (!out() || out()->size() < least) {
    if (!central_->next(record, name)) {
      writeEnd();
      return true;
    }
    writeCentral(record, name);
  }
  return false;
}

void ZipWriter::writeCentral(const ZipRecord& record, const std::string& name) {
  Fields wide;  // the zip64 fields that overflow, in their order
  if (record.size >= kFull32) wide.u64(record.size);
  if (record.compressed >= kFull32) wide.u64(record.compressed);
  if (record.offset >= kFull32) wide.u64(record.offset);
  const std::size_t wideSize = wide.bytes().size();
  Fields header;
  header.u32(kCentralHeader)
      .u16(kMadeOnUnix)
      .u16(wideSize || record.zip64 ? kNeedsZip64 : kNeeds)
      .u16(kUtf8Names | (record.deflated ? kHasDescriptor : 0))
      .u16(record.deflated ? kDeflated : kStored)
      .u32(dosTime(record.mtime))
      .u32(record.crc)
      .u32(clamped32(record.compressed))
      .u32(clamped32(record.size))
      .u16(name.size())
      .u16((wideSize ? 4 + wideSize : 0) + 9)
      .u16(0)
      .u16(0)
      .u16(0)
      .u32(std::uint32_t{record.mode} << 16 | (S_ISDIR(record.mode) ? 0x10 : 0))
      .u32(clamped32(record.offset));
  std::string bytes = header.bytes() + name;
  Fields extra;
  if (wideSize) extra.u16(kZip64Field).u16(wideSize).text(wide.bytes());
  extra.u16(kTimeField).u16(5).text("\x01").u32(unixTime(record.mtime));
  put(bytes + extra.bytes());
}

void ZipWriter::writeEnd() {
  const std::uint64_t entries = directory_.count();
  const std::uint64_t size = written_ - centralStart_;
  Fields end;
  if (entries >= kFull16 || size >= kFull32 || centralStart_ >= kFull32) {
    const std::uint64_t zip64End = written_;
    end.u32(kZip64End).u64(44).u16(kMadeOnUnix).u16(kNeedsZip64).u32(0).u32(0)
        .u64(entries).u64(entries).u64(size).u64(centralStart_);
    end.u32(kZip64Locator).u32(0).u64(zip64End).u32(1);
  }
  const auto entries16 = static_cast<std::uint16_t>(std::min<std::uint64_t>(entries, kFull16));
  end.u32(kEnd).u16(0).u16(0).u16(entries16).u16(entries16).u32(clamped32(size))
      .u32(clamped32(centralStart_)).u16(0);
  put(end.bytes());
}

void ZipWriter::put(const std::string& bytes) {
  write(bytes.data(), bytes.size());
  written_ += bytes.size();
}

std::size_t ZipWriter::heldBytes() const { return directory_.heldBytes(); }

}  // namespace quorvel
