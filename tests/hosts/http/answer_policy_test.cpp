#include "hosts/http/answer_policy.h"
#include "hosts/http/responses.h"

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

// The plain name holds printable ASCII alone; the RFC 8187 name is the name in UTF-8, percent-
// encoded, with U+FFFD for each byte that is not UTF-8 (a Latin-1 "\xE9", a cut sequence).
TEST(AttachmentDisposition, NamesTheFileInAsciiAndInValidUtf8) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"files.zip", "attachment; filename=\"files.zip\"; filename*=UTF-8''files.zip"},
      {"caf\xC3\xA9 \"1\".tar",
       "attachment; filename=\"caf__ _1_.tar\"; filename*=UTF-8''caf%C3%A9%20%221%22.tar"},
      {"caf\xE9.zip", "attachment; filename=\"caf_.zip\"; filename*=UTF-8''caf%EF%BF%BD.zip"},
      {"a\xE2\x82.zip", "attachment; filename=\"a__.zip\"; filename*=UTF-8''a%EF%BF%BD.zip"},
  };
  for (const auto& [name, disposition] : cases) {
    EXPECT_EQ(attachmentDisposition(name), disposition) << testing::PrintToString(name);
  }
}

}  // namespace
}  // namespace quorvel
