#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace quorvel {

// Failed logins one client address may make in a minute before it is answered 429.
inline constexpr int kDefaultMostFailedLogins = 20;

// The failed logins of each client address over the last minute. An address whose failures
// in it, with its checks under way, come to `most` is refused, without a password hashed,
// until the oldest failure is a minute old; other addresses are not. Safe from any thread.
class FailedLogins {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kWindow{60};

  // At most `addresses` are counted at once: past them, addresses whose failures are all
  // older than the window are forgotten, and a new one is not counted while none is.
  explicit FailedLogins(int most, std::size_t addresses = 65'536);

  // How long the address must wait before it may try again (a whole second at least), or
  // nullopt when it may try now.
  std::optional<std::chrono::seconds> refusal(const std::string& address, Clock::time_point now);
  // The same; when the address may try, a check of its password is counted as under way
  // until `checked` tells how it went.
  std::optional<std::chrono::seconds> beginCheck(const std::string& address,
                                                 Clock::time_point now);
  void checked(const std::string& address, bool failed, Clock::time_point now) noexcept;

 private:
  struct Record {
    std::deque<Clock::time_point> failures;  // oldest first, the last `most` at most
    std::size_t checking = 0;
  };
  std::optional<std::chrono::seconds> refusalOf(Record& record, Clock::time_point now) const;
  Record* recordOf(const std::string& address, Clock::time_point now);

  const std::size_t most_;
  const std::size_t addresses_;
  std::mutex mutex_;
  std::unordered_map<std::string, Record> records_;
};

}  // namespace quorvel
