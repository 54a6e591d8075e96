#include "hosts/archive/zip_directory.h"

#include <algorithm>

namespace quorvel {
namespace {

constexpr unsigned char kDeflatedFlag = 1, kZip64Flag = 2;

// A time earlier than the one before, as often as a later one: the sign in the lowest bit.
std::uint64_t zigzag(std::int64_t value) {
  return (static_cast<std::uint64_t>(value) << 1) ^ static_cast<std::uint64_t>(value >> 63);
}

std::int64_t unzigzag(std::uint64_t value) {
  return static_cast<std::int64_t>(value >> 1) ^ -static_cast<std::int64_t>(value & 1);
}

// a - b and a + b, wrapping round as the unsigned numbers do, so that no time overflows.
std::int64_t difference(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
}

std::int64_t sum(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}

std::size_t sharedLength(std::string_view a, std::string_view b) {
  return static_cast<std::size_t>(std::mismatch(a.begin(), a.begin() + std::min(a.size(), b.size()),
                                                b.begin()).first - a.begin());
}

}  // namespace

void ZipDirectory::append(const ZipRecord& record, std::string_view name) {
  putNumber(record.offset - last_.offset);
  putNumber(record.compressed);
  putNumber(record.size);
  putNumber(zigzag(difference(record.mtime, last_.mtime)));
  putNumber(record.crc);
  putNumber(record.mode);
  put(static_cast<unsigned char>((record.deflated ? kDeflatedFlag : 0) | (record.zip64 ? kZip64Flag : 0)));
  const std::size_t shared = sharedLength(lastName_, name);
  putNumber(shared);
  putNumber(name.size() - shared);
  for (const char c : name.substr(shared)) put(static_cast<unsigned char>(c));
  last_ = record;
  lastName_.assign(name);
  ++count_;
}

void ZipDirectory::put(unsigned char byte) {
  if (used_ == blocks_.size() * kBlockBytes) {
    blocks_.push_back(std::make_unique_for_overwrite<unsigned char[]>(kBlockBytes));
  }
  blocks_.back()[used_++ % kBlockBytes] = byte;
}

// Seven bits a byte, the lowest first; the high bit says that more follow.
void ZipDirectory::putNumber(std::uint64_t value) {
  for (; value >= 0x80; value >>= 7) put(static_cast<unsigned char>(value | 0x80));
  put(static_cast<unsigned char>(value));
}

bool ZipDirectory::Reader::next(ZipRecord& record, std::string& name) {
  if (read_ == directory_.count_) return false;
  record.offset = last_.offset + number();
  record.compressed = number();
  record.size = number();
  record.mtime = sum(last_.mtime, unzigzag(number()));
  record.crc = static_cast<std::uint32_t>(number());
  record.mode = static_cast<std::uint16_t>(number());
  const unsigned char flags = byte();
  record.deflated = flags & kDeflatedFlag;
  record.zip64 = flags & kZip64Flag;
  lastName_.resize(number());
  for (std::size_t rest = number(); rest > 0; --rest) {
    lastName_.push_back(static_cast<char>(byte()));
  }
  name = lastName_;
  last_ = record;
  ++read_;
  return true;
}

unsigned char ZipDirectory::Reader::byte() {
  const std::size_t at = at_++;
  return directory_.blocks_[at / kBlockBytes][at % kBlockBytes];
}

std::uint64_t ZipDirectory::Reader::number() {
  std::uint64_t value = 0;
  for (int shift = 0;; shift += 7) {
    const unsigned char piece = byte();
    value |= std::uint64_t{piece & 0x7fu} << shift;
    if (!(piece & 0x80)) return value;
  }
}

}  // namespace quorvel
