#include "hosts/http/failed_logins.h"

#include <algorithm>
#include <iterator>

namespace quorvel {

FailedLogins::FailedLogins(int most, std::size_t addresses)
    : most_(static_cast<std::size_t>(std::max(most, 1))), addresses_(addresses) {}

std::optional<std::chrono::seconds> FailedLogins::refusal(const std::string& address,
                                                          Clock::time_point now) {
  std::lock_guard lock(mutex_);
  const auto found = failures_.find(address);
  if (found == failures_.end()) return std::nullopt;
  std::deque<Clock::time_point>& times = found->second;
  while (!times.empty() && now - times.front() >= kWindow) times.pop_front();
  if (times.size() < most_) return std::nullopt;
  const auto left = times.front() + kWindow - now;
  return std::max(std::chrono::seconds(1), std::chrono::ceil<std::chrono::seconds>(left));
}

void FailedLogins::failed(const std::string& address, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  if (failures_.size() >= addresses_ && !failures_.contains(address)) forgetOld(now);
  if (failures_.size() >= addresses_ && !failures_.contains(address)) return;
  std::deque<Clock::time_point>& times = failures_[address];
  times.push_back(now);
  // Only the last `most` decide when the address may try again.
  if (times.size() > most_) times.pop_front();
}

void FailedLogins::forgetOld(Clock::time_point now) {
  std::erase_if(failures_, [now](const auto& entry) {
    return entry.second.empty() || now - entry.second.back() >= kWindow;
  });
}

}  // namespace quorvel
