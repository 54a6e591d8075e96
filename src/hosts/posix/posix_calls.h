#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <sys/statfs.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

struct open_how;

namespace quorvel {

// The raw calls that read the disk, in one place so tests can make one of them fail.
// The default implementation forwards to the system; a fake overrides what it needs.
class PosixCalls {
 public:
  virtual ~PosixCalls() = default;
  virtual int openat(int dirFd, const char* path, int flags);
  // The system call itself: the C library has no wrapper for it.
  virtual int openat2(int dirFd, const char* path, const open_how& how);
  virtual int fstat(int fd, struct stat* status);
  virtual ssize_t readlinkat(int dirFd, const char* path, char* buffer, std::size_t size);
  virtual DIR* fdopendir(int fd);
  virtual dirent* readdir(DIR* dir);
  virtual int fstatat(int dirFd, const char* path, struct stat* status, int flags);
  virtual int statx(int dirFd, const char* path, int flags, unsigned mask,
                    struct statx* status);
  virtual int statfs(const char* path, struct statfs* status);
  virtual ssize_t read(int fd, void* buffer, std::size_t size);

  // 0 where openat2 answers; else the error it answers with: ENOSYS or EPERM, as on a kernel
  // before 5.6, under systemd's RestrictSUIDSGID= or a seccomp profile that refuses it, or
  // whatever else a sandbox answers (EACCES, EINVAL, ...). Asked of openat2 once, on the first
  // call, by opening "/".
  int openat2Refusal();

  static PosixCalls& real();

 private:
  std::once_flag openat2Asked_;
  int openat2Refusal_ = 0;
};

// A path the system cannot be given: empty, or holding a NUL byte that would cut it short.
inline bool isUnusablePath(std::string_view path) {
  return path.empty() || path.find('\0') != std::string_view::npos;
}

// The second a file was made, where its file system records it (STATX_BTIME in the answer's
// mask); of the file that fd holds, nothing too when the call fails.
std::optional<std::int64_t> birthTime(const struct statx& status);
std::optional<std::int64_t> birthTime(PosixCalls& calls, int fd);

// The name in /proc that reaches exactly the file a descriptor holds, whatever its path names
// by now.
std::string descriptorPath(int fd);

// The same name as openat and readlinkat take it: the descriptor's number below a descriptor
// of /proc/self/fd that the process keeps open, which spares the walk down /proc for each
// name; the whole path from AT_FDCWD where that folder cannot be opened, or in a child that
// fork made.
struct DescriptorName {
  int folder;
  std::string name;
};
DescriptorName descriptorName(int fd);

// The cores this process may run on (its CPU affinity, as taskset sets it); at least 1.
int usableCores();

// Throws FileSystemError (FileSystemExhausted without descriptors) naming the action, the path
// and the text of errno, or of the errno code `error`.
[[noreturn]] void throwFromErrno(std::string_view action, std::string_view path);
[[noreturn]] void throwFromError(int error, std::string_view action, std::string_view path);

// Owns one file descriptor and closes it.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  ~UniqueFd();

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release();

 private:
  int fd_;
};

}  // namespace quorvel
