// Preloaded into quorvel and quorvel-cgi by the tests: the lookups of names fail as a sandbox
// or a failing disk makes them.
//   QUORVEL_FAULT_OPENAT2=N     openat2 fails with errno N, as where a seccomp profile refuses it
//   QUORVEL_FAULT_EIO_NAME=NAME  opening a path that holds the name NAME fails with EIO
//   QUORVEL_FAULT_NAME_ERRNO=N   ... with errno N in place of EIO
// No system header declares these two here: their declarations would not match.
#include <dlfcn.h>
#include <errno.h>
#include <stdarg.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/types.h>

#include <string>

namespace {

using Syscall = long (*)(long, ...);
using Openat = int (*)(int, const char*, int, ...);

bool holdsFailingName(const char* path) {
  const char* name = getenv("QUORVEL_FAULT_EIO_NAME");
  if (name == nullptr || path == nullptr) return false;
  const std::string spelled = "/" + std::string(path) + "/";
  return spelled.find("/" + std::string(name) + "/") != std::string::npos;
}

int nameError() {
  const char* error = getenv("QUORVEL_FAULT_NAME_ERRNO");
  return error == nullptr ? EIO : atoi(error);
}

long fail(int error) {
  errno = error;
  return -1;
}

}  // namespace

extern "C" long syscall(long number, ...) {
  // As the C library's own: six arguments taken, whatever the call uses.
  va_list list;
  va_start(list, number);
  long args[6];
  for (long& arg : args) arg = va_arg(list, long);
  va_end(list);
  if (number == SYS_openat2) {
    if (const char* refusal = getenv("QUORVEL_FAULT_OPENAT2")) return fail(atoi(refusal));
    if (holdsFailingName(reinterpret_cast<const char*>(args[1]))) return fail(nameError());
  }
  static const auto real = reinterpret_cast<Syscall>(dlsym(RTLD_NEXT, "syscall"));
  return real(number, args[0], args[1], args[2], args[3], args[4], args[5]);
}

extern "C" int openat(int dirFd, const char* path, int flags, ...) {
  va_list list;
  va_start(list, flags);
  const mode_t mode = va_arg(list, mode_t);
  va_end(list);
  if (holdsFailingName(path)) return static_cast<int>(fail(nameError()));
  static const auto real = reinterpret_cast<Openat>(dlsym(RTLD_NEXT, "openat"));
  return real(dirFd, path, flags, mode);
}
