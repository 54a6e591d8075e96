#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvel {

// The validators a file's answer carries, for every form that names them (the file's own
// headers, a WebDAV property): the ETag as h2o 2.2.5 writes it, "\"65e6b68c-15\"" (the
// modification second cut to 32 bits as eight or more hex digits, a dash, the size in hex),
// and the IMF-fixdate of a time, "Tue, 05 Mar 2024 06:07:08 GMT".
// The names of days and months that HTTP dates are written in.
inline constexpr std::array<std::string_view, 7> kDays = {"Sun", "Mon", "Tue", "Wed",
                                                          "Thu", "Fri", "Sat"};
inline constexpr std::array<std::string_view, 12> kMonths = {
    "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::string fileEntityTag(std::int64_t modified, std::uint64_t size);
std::string httpDateText(std::int64_t seconds);

}  // namespace quorvel
