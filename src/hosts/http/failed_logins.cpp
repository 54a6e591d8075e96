#include "hosts/http/failed_logins.h"

#include <algorithm>

namespace quorvel {

FailedLogins::FailedLogins(int most, std::size_t addresses)
    : most_(static_cast<std::size_t>(std::max(most, 1))), addresses_(addresses) {}

std::optional<std::chrono::seconds> FailedLogins::refusalOf(Record& record,
                                                            Clock::time_point now) const {
  std::deque<Clock::time_point>& times = record.failures;
  while (!times.empty() && now - times.front() >= kWindow) times.pop_front();
  if (times.size() + record.checking < most_) return std::nullopt;
  // Full with checks under way alone: the next failure, if one comes, starts the minute.
  const auto left = times.empty() ? kWindow : times.front() + kWindow - now;
  return std::max(std::chrono::seconds(1), std::chrono::ceil<std::chrono::seconds>(left));
}

// The address's record, made when there is room; null when there is none.
FailedLogins::Record* FailedLogins::recordOf(const std::string& address, Clock::time_point now) {
  if (const auto found = records_.find(address); found != records_.end()) return &found->second;
  if (records_.size() >= addresses_) {
    std::erase_if(records_, [now](const auto& entry) {
      const Record& record = entry.second;
      return record.checking == 0 &&
             (record.failures.empty() || now - record.failures.back() >= kWindow);
    });
  }
  if (records_.size() >= addresses_) return nullptr;
  return &records_[address];
}

std::optional<std::chrono::seconds> FailedLogins::refusal(const std::string& address,
                                                          Clock::time_point now) {
  std::lock_guard lock(mutex_);
  const auto found = records_.find(address);
  if (found == records_.end()) return std::nullopt;
  return refusalOf(found->second, now);
}

std::optional<std::chrono::seconds> FailedLogins::beginCheck(const std::string& address,
                                                             Clock::time_point now) {
  std::lock_guard lock(mutex_);
  Record* record = recordOf(address, now);
  if (!record) return std::nullopt;
  if (auto wait = refusalOf(*record, now)) return wait;
  ++record->checking;
  return std::nullopt;
}

void FailedLogins::checked(const std::string& address, bool failed,
                           Clock::time_point now) noexcept {
  std::lock_guard lock(mutex_);
  const auto found = records_.find(address);
  if (found == records_.end()) return;  // not counted: no room when it began
  Record& record = found->second;
  if (record.checking > 0) --record.checking;
  if (!failed) return;
  // Only the last `most` decide when the address may try again, so the oldest makes room.
  if (record.failures.size() == most_) record.failures.pop_front();
  try {
    record.failures.push_back(now);
  } catch (...) {
    // Memory ran out: this failure goes uncounted.
  }
}

}  // namespace quorvel
