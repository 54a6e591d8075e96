#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// How a file request's preconditions and range are answered, in the order RFC 9110 section
// 13.2.2 gives: the one place that decides them for the server's file answers.
//
// What the caller does with the verdict:
//   notModified         answer 304 with "ETag: entityTag(file)" and no body;
//   preconditionFailed  answer 412;
//   wholeFile           send the whole file with 200;
//   ranges              send satisfiableRanges of the Range header: one with 206 and its
//                       Content-Range, several as multipart/byteranges; none, 416 with
//                       "Content-Range: bytes */N".
namespace quorvel {

// The request's headers as received; nullopt when absent. A header sent on several lines is
// passed as one value, the lines joined by ", ": for If-Match and If-None-Match that is their
// list, and it makes a date or an If-Range invalid, as two of them are. Range is passed as
// its first line, the one h2o reads.
struct FileConditions {
  std::optional<std::string_view> ifMatch;
  std::optional<std::string_view> ifNoneMatch;
  std::optional<std::string_view> ifModifiedSince;
  std::optional<std::string_view> ifUnmodifiedSince;
  std::optional<std::string_view> ifRange;
  std::optional<std::string_view> range;
  bool head = false;  // ranges are defined for GET alone
};

enum class FileVerdict { notModified, preconditionFailed, wholeFile, ranges };

FileVerdict fileVerdict(const FileConditions& request, const struct stat& file);

// Bytes of a file: the offset of the first and how many.
struct ByteSpan {
  std::uint64_t first = 0;
  std::uint64_t length = 0;
  bool operator==(const ByteSpan&) const = default;
};

// The ranges of a Range header that fileVerdict found to be sent, in the order asked for, those
// past the end of the file left out; empty when none remains or the set is malformed.
std::vector<ByteSpan> satisfiableRanges(std::string_view range, std::uint64_t size);

// The ETag and Last-Modified texts that h2o 2.2.5 sends with the file: "\"65e6b68c-15\"" (the
// modification second as eight or more hex digits, a dash, the size in hex) and
// "Tue, 05 Mar 2024 06:07:08 GMT".
std::string entityTag(const struct stat& file);
std::string lastModified(const struct stat& file);

// The seconds since 1970 that an HTTP date names, in any of its three forms: IMF-fixdate
// ("Sun, 06 Nov 1994 08:49:37 GMT"), the obsolete RFC 850 form ("Sunday, 06-Nov-94
// 08:49:37 GMT", its two-digit years 70-99 read as 19xx, the others as 20xx) and asctime's
// ("Sun Nov  6 08:49:37 1994"). nullopt for any other text.
std::optional<std::int64_t> httpDate(std::string_view text);

}  // namespace quorvel
