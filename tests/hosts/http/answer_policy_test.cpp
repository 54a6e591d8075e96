#include "hosts/http/answer_policy.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

// Each text says the status and reason it is sent with, and no other, even where it was
// written out apart from its status's row.
TEST(AnswerTexts, EachBodyBeginsWithTheStatusItIsSentWith) {
  const AnswerText texts[] = {
      statusText(302),        statusText(308),        statusText(400),
      statusText(401),        statusText(403),        statusText(404),
      statusText(405),        statusText(412),        statusText(414),
      statusText(431),        statusText(500),        statusText(503),
      kUnknownArchiveFormat,  kArchiveFolderRefused,  kArchiveFolderMissing,
      kArchiveFolderUnlisted,
  };
  for (const AnswerText& text : texts) {
    SCOPED_TRACE(text.body);
    EXPECT_STREQ(text.reason, statusText(text.status).reason);
    const std::string statusLine = std::to_string(text.status) + " " + text.reason;
    EXPECT_TRUE(text.body.starts_with(statusLine + "\n") ||
                text.body.starts_with(statusLine + ": "));
    EXPECT_TRUE(text.body.ends_with('\n'));
  }
  EXPECT_EQ(statusText(200).body, "");
  EXPECT_EQ(statusText(304).body, "");
}

TEST(AnswerTexts, ARawAnswerIsWrittenAsH2oWritesOneWithItsLengthCounted) {
  const RawAnswer raw = rawAnswer(kArchiveFolderMissing);
  EXPECT_EQ(raw.beforeDate, "HTTP/1.1 404 Not Found\r\nDate: ");
  EXPECT_EQ(raw.afterDate,
            "\r\n"
            "Connection: close\r\n"
            "Content-Length: 54\r\n"
            "content-type: text/plain; charset=US-ASCII\r\n"
            "cache-control: no-cache\r\n"
            "x-content-type-options: nosniff\r\n"
            "\r\n"
            "404 Not Found: no folder the listing shows has this f\n");
}

}  // namespace
}  // namespace quorvel
