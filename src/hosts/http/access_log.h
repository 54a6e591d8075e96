#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/errors.h"
#include "hosts/posix/posix_calls.h"

namespace quorvel {

struct AccessRecord {
  std::string remoteAddress;
  std::time_t time = 0;
  std::string requestLine;  // as received: method, target, protocol
  int status = 0;
  std::uint64_t bodyBytes = 0;
  std::optional<std::string> referer, userAgent;  // nullopt: the request had none
  std::string user;  // whom the password gate let in; empty: nobody asked
};

// One line of the combined log format that Apache and nginx write, ending in "\n". In the
// quoted fields, control bytes and bytes above ASCII are written as \xHH, a quote and a
// backslash as \" and \\, so a request can neither break the line nor drive a terminal.
std::string combinedLogLine(const AccessRecord& record);

// The mode of an access log file that the server makes, whatever the umask.
constexpr mode_t kAccessLogMode = 0640;

// The access log file cannot be opened.
struct LogFileError : Error {
  using Error::Error;
};

// The server's two streams: the access log (standard output, a file or none), errors on
// standard error, each line written whole even when requests finish at the same time.
class ServerLog {
 public:
  // Appends the access lines to the file from now on, made with kAccessLogMode when it is not
  // there; throws LogFileError.
  void writeAccessTo(const std::filesystem::path& file);
  void writeNoAccess() { accessOn_ = false; }
  bool accessOn() const { return accessOn_; }
  // Opens the access log file again by its name, as logrotate expects after it moved the file
  // away; when that fails, the lines go on to the file open so far and an error says why.
  void reopenAccessLog() noexcept;

  void access(const AccessRecord& record);
  void error(std::string_view message);
  // From now on the access lines of the calling thread wait in `lines` until flushBatch, so
  // that an event loop writes those of one turn at once; null writes each at once again.
  void batchOnThisThread(std::string* lines);
  void flushBatch() noexcept;
  // An error that may recur many times a second, as when descriptors run out: one line a
  // second at most, the others dropped.
  void throttledError(std::string_view message) noexcept;

 private:
  int accessFd() const;

  std::mutex mutex_;
  bool accessOn_ = true;
  std::optional<std::filesystem::path> accessFile_;
  UniqueFd accessFd_;  // invalid: standard output
  std::atomic<std::int64_t> lastThrottled_ = -1;  // the second of the last such line
};

}  // namespace quorvel
