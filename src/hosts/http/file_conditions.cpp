#include "hosts/http/file_conditions.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>

#include "core/text.h"
#include "hosts/coding/entity_tags.h"
#include "hosts/coding/http_lists.h"
#include "core/validators.h"

namespace quorvel {
namespace {

namespace chrono = std::chrono;

constexpr std::array<std::string_view, 7> kLongDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// ---- HTTP dates

struct DateFields {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// The position of a name among names, or -1.
template <std::size_t N>
int indexOf(const std::array<std::string_view, N>& names, std::string_view name) {
  auto found = std::find(names.begin(), names.end(), name);
  return found == names.end() ? -1 : static_cast<int>(found - names.begin());
}

// Reads a date of fixed width by a pattern: "www" a day's name and "nnn" a month's, "Y", "D",
// "h", "m" and "s" a digit of the year, day, hour, minute and second, "_" a day's first digit
// or a space; every other character stands for itself.
std::optional<DateFields> readDate(std::string_view text, std::string_view pattern) {
  if (text.size() != pattern.size()) return std::nullopt;
  DateFields date;
  for (std::size_t at = 0; at < pattern.size(); ++at) {
    const char c = text[at];
    auto add = [&](int& field) {
      field = field * 10 + (c - '0');
      return isDigit(c);
    };
    bool fits = false;
    switch (pattern[at]) {
      case 'w':
        fits = indexOf(kDays, text.substr(at, 3)) >= 0;
        at += 2;
        break;
      case 'n':
        date.month = indexOf(kMonths, text.substr(at, 3)) + 1;
        fits = date.month > 0;
        at += 2;
        break;
      case 'Y': fits = add(date.year); break;
      case 'D': fits = add(date.day); break;
      case '_': fits = c == ' ' || add(date.day); break;
      case 'h': fits = add(date.hour); break;
      case 'm': fits = add(date.minute); break;
      case 's': fits = add(date.second); break;
      default: fits = c == pattern[at];
    }
    if (!fits) return std::nullopt;
  }
  return date;
}

// The obsolete form with the day's full name and a two-digit year.
std::optional<DateFields> readRfc850Date(std::string_view text) {
  const std::size_t comma = text.find(',');
  if (comma == std::string_view::npos || indexOf(kLongDays, text.substr(0, comma)) < 0) {
    return std::nullopt;
  }
  auto date = readDate(text.substr(comma), ", DD-nnn-YY hh:mm:ss GMT");
  if (date) date->year += date->year < 70 ? 2000 : 1900;
  return date;
}

std::optional<std::int64_t> secondsOf(const DateFields& date) {
  const chrono::year_month_day day{chrono::year(date.year), chrono::month(date.month),
                                   chrono::day(date.day)};
  // 60 is a leap second's.
  if (!day.ok() || date.hour > 23 || date.minute > 59 || date.second > 60) return std::nullopt;
  const auto time = chrono::sys_days(day) + chrono::hours(date.hour) +
                    chrono::minutes(date.minute) + chrono::seconds(date.second);
  return time.time_since_epoch().count();
}

// ---- byte ranges

// A number of a range; one too long for 64 bits is as good as the largest.
std::optional<std::uint64_t> takeNumber(std::string_view& text) {
  const std::size_t end = std::min(text.find_first_not_of("0123456789"), text.size());
  if (end == 0) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text.substr(0, end)) {
    value =
        value > (UINT64_MAX - 9) / 10 ? UINT64_MAX : value * 10 + static_cast<unsigned>(c - '0');
  }
  text.remove_prefix(end);
  return value;
}

// The span of the file that "first-last", "first-" or "-suffix" selects, of length 0 when it
// lies past the end; nullopt when the range is malformed or ends before it begins.
std::optional<ByteSpan> rangeSpan(std::optional<std::uint64_t> first,
                                  std::optional<std::uint64_t> last, std::uint64_t size) {
  if (!first) {
    if (!last) return std::nullopt;
    const std::uint64_t length = std::min(*last, size);
    return ByteSpan{size - length, length};
  }
  if (last && *last < *first) return std::nullopt;
  if (*first >= size) return ByteSpan{*first, 0};
  return ByteSpan{*first, std::min(last.value_or(size - 1), size - 1) - *first + 1};
}

constexpr std::string_view kBytesUnit = "bytes=";

// Each range of a set of byte ranges, in the order given; nullopt when the set is malformed.
std::optional<std::vector<ByteSpan>> rangeSpans(std::string_view set, std::uint64_t size) {
  std::vector<ByteSpan> spans;
  bool wellFormed = eachListElement(set, [&](std::string_view& rest) {
    auto first = takeNumber(rest);
    if (!rest.starts_with('-')) return false;
    rest.remove_prefix(1);
    auto span = rangeSpan(first, takeNumber(rest), size);
    if (span) spans.push_back(*span);
    return span.has_value();
  });
  return wellFormed ? std::optional(std::move(spans)) : std::nullopt;
}

// Whether the ranges asked for are sent as ranges. Another unit, or "bytes" spelled otherwise,
// is ignored. So are ranges that add up to more than the file, as overlapping ones do: each
// would be read and sent again, and a few hundred "0-" in one header would make a client's one
// request cost the server hundreds of times the file. An empty file has no range to send.
bool sendsRanges(std::string_view range, std::uint64_t size) {
  if (size == 0 || !range.starts_with(kBytesUnit)) return false;
  auto spans = rangeSpans(range.substr(kBytesUnit.size()), size);
  if (!spans) return true;  // malformed: refused with 416
  std::uint64_t total = 0;
  for (const ByteSpan& span : *spans) {
    total += span.length;
    if (total > size) return false;
  }
  return true;
}

// ---- the steps of RFC 9110 section 13.2.2

// Steps 1 and 2. A date that is not one is ignored.
bool preconditionsHold(const FileConditions& request, std::string_view tag, std::int64_t modified) {
  if (request.ifMatch) return tagListMatches(*request.ifMatch, tag, Comparison::strong);
  if (!request.ifUnmodifiedSince) return true;
  auto date = httpDate(*request.ifUnmodifiedSince);
  return !date || modified <= *date;
}

// Steps 3 and 4: false when the client's copy is the current one.
bool isModified(const FileConditions& request, std::string_view tag, std::int64_t modified) {
  if (request.ifNoneMatch) return !tagListMatches(*request.ifNoneMatch, tag, Comparison::weak);
  if (!request.ifModifiedSince) return true;
  auto date = httpDate(*request.ifModifiedSince);
  return !date || modified > *date;
}

// Step 5 and the rules of Range. If-Range holds for the file's own strong tag or its
// Last-Modified text exactly: a weak tag, another date or anything else asks for the whole file.
bool rangesApply(const FileConditions& request, std::string_view tag, const struct stat& file) {
  if (!request.range || request.head) return false;
  if (request.ifRange) {
    std::string_view validator = trimmedBlanks(*request.ifRange);
    if (validator != tag && validator != lastModified(file)) return false;
  }
  return sendsRanges(trimmedBlanks(*request.range), static_cast<std::uint64_t>(file.st_size));
}

}  // namespace

FileVerdict fileVerdict(const FileConditions& request, const struct stat& file) {
  const std::string tag = entityTag(file);
  if (!preconditionsHold(request, tag, file.st_mtime)) return FileVerdict::preconditionFailed;
  if (!isModified(request, tag, file.st_mtime)) return FileVerdict::notModified;
  return rangesApply(request, tag, file) ? FileVerdict::ranges : FileVerdict::wholeFile;
}

std::vector<ByteSpan> satisfiableRanges(std::string_view range, std::uint64_t size) {
  auto spans = rangeSpans(trimmedBlanks(range).substr(kBytesUnit.size()), size);
  if (!spans) return {};
  std::erase_if(*spans, [](const ByteSpan& span) { return span.length == 0; });
  return *spans;
}

std::string entityTag(const struct stat& file) {
  return fileEntityTag(file.st_mtime, static_cast<std::uint64_t>(file.st_size));
}

std::string lastModified(const struct stat& file) { return httpDateText(file.st_mtime); }

std::optional<std::int64_t> httpDate(std::string_view text) {
  text = trimmedBlanks(text);
  auto date = readDate(text, "www, DD nnn YYYY hh:mm:ss GMT");
  if (!date) date = readRfc850Date(text);
  if (!date) date = readDate(text, "www nnn _D hh:mm:ss YYYY");
  return date ? secondsOf(*date) : std::nullopt;
}

}  // namespace quorvel
