#include "core/validators.h"

#include <chrono>

namespace quorvel {

namespace {

namespace chrono = std::chrono;

// Written by hand: every file answer carries both texts, and snprintf's reading of its format
// was a noticeable part of a small file's answer.
void appendHex(std::string& text, std::uint64_t value, int leastDigits) {
  static constexpr char kHex[] = "0123456789abcdef";
  char digits[16];
  int count = 0;
  do {
    digits[count++] = kHex[value & 0xf];
    value >>= 4;
  } while (value != 0);
  for (; count < leastDigits; ++count) digits[count] = '0';
  while (count > 0) text += digits[--count];
}

void appendTwoDigits(std::string& text, unsigned value) {
  text += static_cast<char>('0' + value / 10 % 10);
  text += static_cast<char>('0' + value % 10);
}

}  // namespace

std::string fileEntityTag(std::int64_t modified, std::uint64_t size) {
  std::string tag = "\"";
  appendHex(tag, static_cast<std::uint32_t>(modified), 8);
  tag += '-';
  appendHex(tag, size, 1);
  tag += '"';
  return tag;
}

std::string httpDateText(std::int64_t seconds) {
  const chrono::sys_seconds time{chrono::seconds(seconds)};
  const chrono::sys_days day = chrono::floor<chrono::days>(time);
  const chrono::year_month_day date{day};
  const chrono::hh_mm_ss clock{time - day};
  std::string text(kDays[chrono::weekday(day).c_encoding()]);
  text += ", ";
  appendTwoDigits(text, static_cast<unsigned>(date.day()));
  text += ' ';
  text += kMonths[static_cast<unsigned>(date.month()) - 1];
  const std::string year = std::to_string(static_cast<int>(date.year()));
  text.append(" 000", 0, 1 + (year.size() < 4 ? 4 - year.size() : 0));
  text += year;
  text += ' ';
  appendTwoDigits(text, static_cast<unsigned>(clock.hours().count()));
  text += ':';
  appendTwoDigits(text, static_cast<unsigned>(clock.minutes().count()));
  text += ':';
  appendTwoDigits(text, static_cast<unsigned>(clock.seconds().count()));
  return text + " GMT";
}

}  // namespace quorvel
