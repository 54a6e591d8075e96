#include "hosts/posix/small_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <system_error>

#include "hosts/posix/posix_calls.h"

namespace quorvel {
namespace {

[[noreturn]] void failFromErrno() {
  throw SmallFileError("cannot be read: " + std::generic_category().message(errno));
}

std::string sizeText(std::size_t bytes) {
  if (bytes % (1 << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  if (bytes % (1 << 10) == 0) return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes) + " bytes";
}

void requireRegular(const struct stat& status, std::size_t mostBytes) {
  if (S_ISDIR(status.st_mode)) throw SmallFileError("is a folder, not a file");
  if (!S_ISREG(status.st_mode)) throw SmallFileError("is not a regular file");
  if (static_cast<std::uintmax_t>(status.st_size) > mostBytes) {
    throw SmallFileError("is larger than " + sizeText(mostBytes));
  }
}

}  // namespace

std::string readSmallFile(const std::string& path, std::size_t mostBytes,
                          const std::function<void(const struct stat&)>& check) {
  if (isUnusablePath(path)) throw SmallFileError("cannot be read: No such file or directory");
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!file.valid()) failFromErrno();
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) failFromErrno();
  requireRegular(status, mostBytes);
  if (check) check(status);
  // Up to one byte more than allowed is read: a file that grew since fstat (or a file of
  // /proc, whose size says 0) is refused as well.
  std::string text(static_cast<std::size_t>(status.st_size) + 1, '\0');
  std::size_t length = 0;
  for (;;) {
    const ssize_t got = ::read(file.get(), text.data() + length, text.size() - length);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) failFromErrno();
    if (got == 0) break;
    length += static_cast<std::size_t>(got);
    if (length > mostBytes) break;
    if (length == text.size()) text.resize(std::min(2 * text.size(), mostBytes + 1));
  }
  if (length > mostBytes) throw SmallFileError("is larger than " + sizeText(mostBytes));
  text.resize(length);
  return text;
}

}  // namespace quorvel
