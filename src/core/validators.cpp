#include "core/validators.h"

#include <chrono>
#include <cstdio>

namespace quorvel {

namespace {

namespace chrono = std::chrono;

}  // namespace

std::string fileEntityTag(std::int64_t modified, std::uint64_t size) {
  char tag[48];
  const int length = std::snprintf(tag, sizeof tag, "\"%08x-%zx\"", static_cast<unsigned>(modified),
                                   static_cast<std::size_t>(size));
  return std::string(tag, static_cast<std::size_t>(length));
}

std::string httpDateText(std::int64_t seconds) {
  const chrono::sys_seconds time{chrono::seconds(seconds)};
  const chrono::sys_days day = chrono::floor<chrono::days>(time);
  const chrono::year_month_day date{day};
  const chrono::hh_mm_ss clock{time - day};
  char text[48];
  const int length = std::snprintf(
      text, sizeof text, "%s, %02u %s %04d %02d:%02d:%02d GMT",
      kDays[chrono::weekday(day).c_encoding()].data(), static_cast<unsigned>(date.day()),
      kMonths[static_cast<unsigned>(date.month()) - 1].data(), static_cast<int>(date.year()),
      static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
      static_cast<int>(clock.seconds().count()));
  return std::string(text, static_cast<std::size_t>(length));
}

}  // namespace quorvel
