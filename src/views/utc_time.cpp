#include "views/utc_time.h"

#include <chrono>
#include <cstdio>

namespace quorvel {

std::optional<std::string> rfc3339(std::optional<std::int64_t> seconds) {
  using namespace std::chrono;
  if (!seconds || !rfc3339Writable(*seconds)) return std::nullopt;
  const sys_seconds time{std::chrono::seconds(*seconds)};
  const sys_days day = floor<days>(time);
  const year_month_day date(day);
  const hh_mm_ss clock(time - day);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  return text;
}

}  // namespace quorvel
