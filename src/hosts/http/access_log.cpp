#include "hosts/http/access_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quorvel {
namespace {

// Control bytes always become \xHH, so a line stays one line and cannot drive a terminal. In
// a quoted field of the access log a quote and a backslash are escaped, and bytes above
// ASCII are written as \xHH too, as log readers expect.
std::string escapeLogText(std::string_view text, bool quotedField) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (quotedField && (c == '"' || c == '\\')) {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte == 0x7f || (quotedField && byte > 0x7f)) {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xf];
    } else {
      out += c;
    }
  }
  return out;
}

// The time of each second is formatted once on each thread: a busy server logs many
// requests a second.
std::string logTime(std::time_t time) {
  thread_local std::time_t formattedTime = -1;
  thread_local char text[64];
  if (time != formattedTime) {
    std::tm local{};
    localtime_r(&time, &local);
    std::strftime(text, sizeof text, "%d/%b/%Y:%H:%M:%S %z", &local);
    formattedTime = time;
  }
  return text;
}

// The access lines of a thread that writes them in batches, waiting for its next flush.
thread_local std::string* batch = nullptr;

// A log that cannot be written (a full disk) loses the lines; the server goes on.
void writeLine(int fd, std::string_view line) {
  while (!line.empty()) {
    const ssize_t written = ::write(fd, line.data(), line.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    line.remove_prefix(static_cast<std::size_t>(written));
  }
}

std::string quotedHeader(const std::optional<std::string>& value) {
  return value ? "\"" + escapeLogText(*value, true) + "\"" : "\"-\"";
}

// A log made here is 0640 whatever the umask (a service's is 0077), so that its group (adm,
// as logrotate makes the next one) can read it; a log that is there keeps its mode. Between
// the two opens another process may make or remove the file: then the other open is tried.
UniqueFd openLogFile(const std::filesystem::path& file) {
  constexpr int kAppend = O_WRONLY | O_APPEND | O_CLOEXEC;
  for (;;) {
    UniqueFd there(::open(file.c_str(), kAppend));
    if (there.valid()) return there;
    if (errno != ENOENT) break;
    UniqueFd made(::open(file.c_str(), kAppend | O_CREAT | O_EXCL, kAccessLogMode));
    if (made.valid()) {
      ::fchmod(made.get(), kAccessLogMode);  // should it fail, the mode is narrower, never wider
      return made;
    }
    if (errno != EEXIST) break;
  }
  throw LogFileError("cannot open the access log " + file.string() + ": " + std::strerror(errno));
}

}  // namespace

std::string combinedLogLine(const AccessRecord& record) {
  std::string bytes = record.bodyBytes == 0 ? "-" : std::to_string(record.bodyBytes);
  const std::string user = record.user.empty() ? "-" : escapeLogText(record.user, true);
  return escapeLogText(record.remoteAddress, false) + " - " + user + " [" + logTime(record.time) +
         "] \"" +
         escapeLogText(record.requestLine, true) + "\" " + std::to_string(record.status) + " " +
         bytes + " " + quotedHeader(record.referer) + " " + quotedHeader(record.userAgent) + "\n";
}

int ServerLog::accessFd() const { return accessFd_.valid() ? accessFd_.get() : STDOUT_FILENO; }

void ServerLog::writeAccessTo(const std::filesystem::path& file) {
  UniqueFd fd = openLogFile(file);
  std::lock_guard lock(mutex_);
  accessFd_ = std::move(fd);
  accessFile_ = file;
}

void ServerLog::reopenAccessLog() noexcept {
  if (!accessFile_) return;
  try {
    UniqueFd fd = openLogFile(*accessFile_);
    std::lock_guard lock(mutex_);
    accessFd_ = std::move(fd);
  } catch (const std::exception& failure) {
    try {
      error(failure.what());
    } catch (...) {
      // Nothing more can be said.
    }
  }
}

void ServerLog::access(const AccessRecord& record) {
  std::string line = combinedLogLine(record);
  if (batch) {
    batch->append(line);
    return;
  }
  std::lock_guard lock(mutex_);
  writeLine(accessFd(), line);
}

void ServerLog::batchOnThisThread(std::string* lines) { batch = lines; }

void ServerLog::flushBatch() noexcept {
  if (!batch || batch->empty()) return;
  std::lock_guard lock(mutex_);
  writeLine(accessFd(), *batch);
  batch->clear();
}

void ServerLog::error(std::string_view message) {
  std::string line = "quorvel: " + escapeLogText(message, false) + "\n";
  std::lock_guard lock(mutex_);
  writeLine(STDERR_FILENO, line);
}

void ServerLog::throttledError(std::string_view message) noexcept {
  const std::int64_t second = std::time(nullptr);
  std::int64_t last = lastThrottled_;
  if (last == second || !lastThrottled_.compare_exchange_strong(last, second)) return;
  try {
    error(message);
  } catch (...) {
    // Lost, as the next one a second later may not be.
  }
}

}  // namespace quorvel
