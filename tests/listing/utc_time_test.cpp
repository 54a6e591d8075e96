// The RFC 3339 time that the JSON listing, the details view and WebDAV's creationdate write, at
// the ends of the years it can write and across the epoch.
#include "views/utc_time.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace quorvel {
namespace {

TEST(Rfc3339, WritesTheYearsZeroToNineThousandNineHundredNinetyNine) {
  const struct {
    std::int64_t seconds;
    std::optional<std::string> text;
  } cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {-1, "1969-12-31T23:59:59Z"},
      {1078099199, "2004-02-29T23:59:59Z"},
      {253402300799, "9999-12-31T23:59:59Z"},
      {253402300800, std::nullopt},
      {-62167219200, "0000-01-01T00:00:00Z"},
      {-62167219201, std::nullopt},
  };
  for (const auto& [seconds, text] : cases) {
    EXPECT_EQ(rfc3339(seconds), text) << seconds;
    EXPECT_EQ(rfc3339Writable(seconds), text.has_value()) << seconds;
  }
}

}  // namespace
}  // namespace quorvel
