// `quorvel serve` as clients of every kind meet it: both address families, requests it cannot
// take, more connections than it holds, slow clients, a stop while answering, a file that
// shrinks while it goes out. Nothing here waits for a span of time.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <regex>
#include <vector>

#include <gtest/gtest.h>

#include "hosts/posix/reachability.h"
#include "http_harness.h"
#include "temp_folder.h"

namespace quorvel::test {
namespace {

namespace fs = std::filesystem;

const std::string kReadme = "A file to fetch over either family of addresses.\n";

std::string getText(std::string_view target, const std::string& host,
                    std::string_view extraHeaders = "") {
  return "GET " + std::string(target) + " HTTP/1.1\r\nHost: " + host +
         "\r\nConnection: close\r\n" + std::string(extraHeaders) + "\r\n";
}

std::size_t countOf(std::string_view text, std::string_view part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// Whether this machine can listen on ::1 at all; without it the IPv6 cases say so and skip.
bool hasIpv6Loopback() {
  const int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  const bool bound = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  if (fd >= 0) close(fd);
  return bound;
}

// A request sent from another loopback address than 127.0.0.1, as another client, and the
// reply's bytes until the server closes.
std::string exchangeFrom(const char* from, int port, std::string_view request) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  inet_pton(AF_INET, from, &address.sin_addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    throw std::runtime_error(std::string("cannot bind ") + from);
  }
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  std::string reply;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    char piece[4096];
    for (ssize_t got; (got = recv(fd, piece, sizeof piece, 0)) > 0;) reply.append(piece, got);
  }
  close(fd);
  return reply;
}

class ServeConnectionsTest : public testing::Test {
 protected:
  void SetUp() override { tree_.write("dir/readme.txt", kReadme); }

  std::string dir() const { return (tree_ / "dir").string(); }

  // A file of `size` bytes that is mostly a hole, quick to make however large.
  fs::path largeFile(std::string_view name, std::uintmax_t size) const {
    const fs::path file = tree_ / "dir" / name;
    tree_.write("dir/" + std::string(name), "start of a large file\n");
    fs::resize_file(file, size);
    return file;
  }

  TempFolder tree_;
};

TEST_F(ServeConnectionsTest, ByDefaultBothLoopbacksAnswerAtOnce) {
  if (!hasIpv6Loopback()) GTEST_SKIP() << "this machine has no IPv6 loopback";
  ServeProcess server({dir()});
  const std::string port = std::to_string(server.port());
  EXPECT_EQ(linesOf(server.errors()),
            (std::vector<std::string>{"quorvel: answering on http://127.0.0.1:" + port + "/",
                                      "quorvel: answering on http://[::1]:" + port + "/",
                                      "quorvel: " + lookupNote(),
                                      "quorvel: listing " + dir() + " (Ctrl-C stops)"}));
  const struct {
    std::string address, host;
    int status;
  } cases[] = {
      {"127.0.0.1", "127.0.0.1:" + port, 200},
      {"::1", "[::1]:" + port, 200},
      {"::1", "localhost:" + port, 200},
      {"::1", "evil.example:" + port, 400},
      {"127.0.0.1", "[::1]:" + port, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address + " with Host " + c.host);
    const HttpReply reply = parseReply(rawExchange(c.address, server.port(),
                                                   getText("/files/readme.txt", c.host)));
    EXPECT_EQ(reply.status, c.status);
    if (c.status == 200) {
      EXPECT_EQ(reply.body, kReadme);
    }
  }
  ASSERT_EQ(server.stop(SIGTERM), 0);
  EXPECT_EQ(loggedAddresses(server.output()),
            (std::multiset<std::string>{"127.0.0.1", "127.0.0.1", "::1", "::1", "::1"}));
  for (const std::string& line : logLinesWithoutDates(server.output())) {
    EXPECT_NE(line.find(" - - [] \"GET /files/readme.txt HTTP/1.1\" "), std::string::npos) << line;
  }
}

TEST_F(ServeConnectionsTest, EveryAddressOfBothFamiliesAnswersAnyHost) {
  if (!hasIpv6Loopback()) GTEST_SKIP() << "this machine has no IPv6 loopback";
  ServeProcess server({dir(), "--bind", "::"});
  for (const std::string address : {"127.0.0.1", "::1"}) {
    SCOPED_TRACE(address);
    const HttpReply reply = parseReply(rawExchange(
        address, server.port(), getText("/files/readme.txt", "files.example.org")));
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, kReadme);
  }
  ASSERT_EQ(server.stop(SIGTERM), 0);
  EXPECT_EQ(loggedAddresses(server.output()), (std::multiset<std::string>{"127.0.0.1", "::1"}));
}

// The authority of an absolute target takes the place of the Host header, for the loopback
// check too.
TEST_F(ServeConnectionsTest, AbsoluteTargetsAreAnsweredByTheirPath) {
  ServeProcess server({dir()});
  const std::string origin = "http://127.0.0.1:" + std::to_string(server.port());
  const HttpReply file = parseReply(
      rawExchange(server.port(), getText(origin + "/files/readme.txt", "ignored.example")));
  EXPECT_EQ(file.status, 200);
  EXPECT_EQ(file.body, kReadme);
  const HttpReply page = parseReply(
      rawExchange(server.port(), getText(origin + "/list.cgi?f=", "127.0.0.1")));
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.body, server.get("/list.cgi?f=").body);
  const HttpReply foreign = parseReply(rawExchange(
      server.port(), getText("http://evil.example/files/readme.txt", "127.0.0.1")));
  EXPECT_EQ(foreign.status, 400);
  EXPECT_EQ(foreign.body, "400 Bad Request\n");
}

TEST_F(ServeConnectionsTest, OnlyHttp10MayLeaveTheHostOut) {
  ServeProcess server({dir()});
  const HttpReply old =
      parseReply(rawExchange(server.port(), "GET /files/readme.txt HTTP/1.0\r\n\r\n"));
  EXPECT_EQ(old.status, 200);
  EXPECT_EQ(old.body, kReadme);
  const HttpReply hostless = parseReply(
      rawExchange(server.port(), "GET /files/readme.txt HTTP/1.1\r\nConnection: close\r\n\r\n"));
  EXPECT_EQ(hostless.status, 400);
  EXPECT_EQ(hostless.body, "400 Bad Request\n");
}

// Each is answered with its status, and nothing after: the connection closes, so a request
// behind it (which a second reader might have taken for the end of this one) goes unanswered.
TEST_F(ServeConnectionsTest, HeadsItCannotTakeAreRefusedAndTheirConnectionCloses) {
  ServeProcess server({dir()});
  const std::string host = "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n";
  std::string manyFields, largeField = "X-Large: " + std::string(16 * 1024, 'x') + "\r\n";
  for (int i = 0; i < 101; ++i) manyFields += "X-Field-" + std::to_string(i) + ": a\r\n";
  const std::string longTarget = "/files/" + std::string(8 * 1024, 'a');
  const struct {
    std::string name, head, statusLine, body;
  } cases[] = {
      {"two Host headers", "GET /files/readme.txt HTTP/1.1\r\n" + host + host + "\r\n",
       "HTTP/1.1 400 Bad Request", "400 Bad Request\n"},
      {"two lengths", "GET /files/readme.txt HTTP/1.1\r\n" + host +
                          "Content-Length: 5\r\nContent-Length: 6\r\n\r\nabcdef",
       "HTTP/1.1 400 Bad Request", "400 Bad Request\n"},
      {"a length and chunks", "GET /files/readme.txt HTTP/1.1\r\n" + host +
                                  "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n"
                                  "0\r\n\r\n",
       "HTTP/1.1 400 Bad Request", "400 Bad Request\n"},
      {"chunks in HTTP/1.0", "GET /files/readme.txt HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n"
                             "0\r\n\r\n",
       "HTTP/1.1 400 Bad Request", "400 Bad Request\n"},
      {"a folded line", "GET /files/readme.txt HTTP/1.1\r\n" + host + "X-A: b\r\n c\r\n\r\n",
       "HTTP/1.1 400 Bad Request", "400 Bad Request\n"},
      {"not HTTP", "HELLO\r\n\r\n", "HTTP/1.1 400 Bad Request", "400 Bad Request\n"},
      {"101 field lines", "GET /files/readme.txt HTTP/1.1\r\n" + host + manyFields + "\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large", "431 Request Header Fields Too Large\n"},
      {"16 KiB of fields", "GET /files/readme.txt HTTP/1.1\r\n" + host + largeField + "\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large", "431 Request Header Fields Too Large\n"},
      {"an 8 KiB target", "GET " + longTarget + " HTTP/1.1\r\n" + host + "\r\n",
       "HTTP/1.1 414 URI Too Long", "414 URI Too Long\n"},
      {"an 8 KiB target, asked for by HEAD", "HEAD " + longTarget + " HTTP/1.1\r\n" + host + "\r\n",
       "HTTP/1.1 414 URI Too Long", ""},
  };
  const std::string behind = "GET /files/readme.txt HTTP/1.1\r\n" + host + "\r\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string raw = rawExchange(server.port(), c.head + behind);
    const HttpReply reply = parseReply(raw);
    EXPECT_EQ(raw.substr(0, raw.find("\r\n")), c.statusLine);
    EXPECT_EQ(reply.header("Connection"), "close");
    EXPECT_EQ(reply.header("Content-Type"), "text/plain; charset=US-ASCII");
    EXPECT_EQ(reply.header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(reply.header("Content-Length"), std::to_string(c.statusLine.size() - 8));
    EXPECT_EQ(reply.body, c.body);
  }
  EXPECT_EQ(server.get("/files/readme.txt").body, kReadme);
}

// The chunked body is read to its end before the next request: one whose lines end in CRLF
// is, and the request behind it answered; a line ended by a bare LF is refused, and the
// connection closes with the request behind it unanswered.
TEST_F(ServeConnectionsTest, AChunkedBodyIsFramedByCrlfOnly) {
  ServeProcess server({dir()});
  const std::string head = "GET /files/readme.txt HTTP/1.1\r\nHost: 127.0.0.1:" +
                           std::to_string(server.port()) + "\r\n";
  const std::string chunked = head + "Transfer-Encoding: chunked\r\n\r\n";
  const std::string behind = head + "Connection: close\r\n\r\n";
  const std::string good = rawExchange(server.port(), chunked + "3\r\nabc\r\n0\r\n\r\n" + behind);
  EXPECT_EQ(countOf(good, "HTTP/1.1 200 OK\r\n"), 2u) << good;
  for (const std::string body : {"3\nabc\r\n0\r\n\r\n", "3\r\nabc\n0\r\n\r\n", "0\r\n\n"}) {
    const std::string raw = rawExchange(server.port(), chunked + body + behind);
    EXPECT_TRUE(raw.starts_with("HTTP/1.1 400 ")) << raw;
    EXPECT_EQ(countOf(raw, "HTTP/1.1 "), 1u) << raw;
  }
  EXPECT_EQ(server.get("/files/readme.txt").body, kReadme);
}

// Connections each answered once and kept open, so that the server counts them.
std::vector<std::unique_ptr<ClientConnection>> heldConnections(ServeProcess& server,
                                                              const std::string& keepAlive,
                                                              int count) {
  std::vector<std::unique_ptr<ClientConnection>> held;
  for (int i = 0; i < count; ++i) {
    held.push_back(std::make_unique<ClientConnection>("127.0.0.1", server.port()));
    held.back()->send(keepAlive);
    EXPECT_EQ(held.back()->receiveReply().body, kReadme);
  }
  return held;
}

TEST_F(ServeConnectionsTest, AConnectionAboveTheMostIsAnswered503) {
  ServeProcess server({dir(), "--max-connections", "2", "--threads", "1"});
  const std::string host = "127.0.0.1:" + std::to_string(server.port());
  const std::string keepAlive = "GET /files/readme.txt HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
  std::vector<std::unique_ptr<ClientConnection>> held = heldConnections(server, keepAlive, 2);
  const std::string refused = rawExchange(server.port(), getText("/files/readme.txt", host));
  // Written without h2o, as h2o writes its own answers: only the date is the moment's.
  const std::regex date("\r\nDate: [A-Z][a-z]{2}, \\d{2} [A-Z][a-z]{2} \\d{4} "
                        "\\d{2}:\\d{2}:\\d{2} GMT\r\n");
  EXPECT_EQ(std::regex_replace(refused, date, "\r\nDate: (now)\r\n"),
            "HTTP/1.1 503 Service Unavailable\r\n"
            "Date: (now)\r\n"
            "Connection: close\r\n"
            "Content-Length: 24\r\n"
            "content-type: text/plain; charset=US-ASCII\r\n"
            "cache-control: no-cache\r\n"
            "x-content-type-options: nosniff\r\n"
            "\r\n"
            "503 Service Unavailable\n");
  held.pop_back();
  // Once the server has seen that one close, the next connection is taken again.
  for (;;) {
    const HttpReply reply = parseReply(rawExchange(server.port(), getText("/files/readme.txt", host)));
    if (reply.status == 200) break;
    ASSERT_EQ(reply.status, 503);
  }
  held.front()->send(keepAlive);
  EXPECT_EQ(held.front()->receiveReply().body, kReadme);
}

// Two loops: the connections of one address count together, whichever loop took them.
TEST_F(ServeConnectionsTest, OneClientAddressHoldsAtMostItsConnections) {
  ServeProcess server({dir(), "--max-client-connections", "2", "--threads", "2"});
  const std::string host = "127.0.0.1:" + std::to_string(server.port());
  const std::string keepAlive = "GET /files/readme.txt HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
  std::vector<std::unique_ptr<ClientConnection>> held = heldConnections(server, keepAlive, 2);
  const HttpReply refused = parseReply(rawExchange(server.port(), getText("/files/readme.txt", host)));
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(refused.body, "503 Service Unavailable\n");
  const HttpReply other =
      parseReply(exchangeFrom("127.0.0.2", server.port(), getText("/files/readme.txt", host)));
  EXPECT_EQ(other.status, 200);
  EXPECT_EQ(other.body, kReadme);
  held.pop_back();
  // Once the server has seen that one close, the address may connect again.
  for (;;) {
    const HttpReply reply = parseReply(rawExchange(server.port(), getText("/files/readme.txt", host)));
    if (reply.status == 200) break;
    ASSERT_EQ(reply.status, 503);
  }
  EXPECT_NE(server.errors().find("answering 503: connections of one client at their maximum"),
            std::string::npos);
}

// One loop and one page thread: every client below shares them with the page.
TEST_F(ServeConnectionsTest, SlowClientsHoldUpNoOther) {
  largeFile("large.bin", 256 << 20);
  ServeProcess server({dir(), "--threads", "1", "--page-threads", "1"});
  const std::string host = "127.0.0.1:" + std::to_string(server.port());
  std::vector<std::unique_ptr<ClientConnection>> slow;
  for (int i = 0; i < 50; ++i) {  // a head begun and never ended
    slow.push_back(std::make_unique<ClientConnection>("127.0.0.1", server.port()));
    slow.back()->send("GET /list.cgi HTTP/1.1\r\nHost: " + host + "\r\nX-Slow: ");
  }
  for (int i = 0; i < 10; ++i) {  // a large file asked for and never read
    slow.push_back(std::make_unique<ClientConnection>("127.0.0.1", server.port(), 4096));
    slow.back()->send(getText("/files/large.bin", host));
    ASSERT_FALSE(slow.back()->receive(1024).empty());
  }
  const HttpReply page = server.get("/list.cgi");
  EXPECT_EQ(page.status, 200);
  EXPECT_TRUE(page.body.ends_with("</html>\r\n"));
  EXPECT_EQ(server.get("/files/readme.txt").body, kReadme);
}

// The signal comes while a large file is sent to a client that has stopped reading; the idle
// connection beside it is closed at once, and once it is the download is read to its end.
TEST_F(ServeConnectionsTest, AStopLetsTheRequestUnderWayFinish) {
  const std::uintmax_t size = 64 << 20;
  largeFile("large.bin", size);
  ServeProcess server({dir()});
  const std::string host = "127.0.0.1:" + std::to_string(server.port());
  ClientConnection idle("127.0.0.1", server.port());
  idle.send("GET /files/readme.txt HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
  ASSERT_EQ(idle.receiveReply().body, kReadme);
  ClientConnection download("127.0.0.1", server.port(), 4096);
  download.send(getText("/files/large.bin", host));
  std::string received = download.receive(4096);
  ASSERT_FALSE(received.empty());

  server.signal(SIGTERM);
  EXPECT_EQ(idle.receiveAll(), "");
  received += download.receiveAll();
  const HttpReply reply = parseReply(received);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body.size(), size);
  EXPECT_EQ(server.stop(SIGTERM), 0);
  const std::vector<std::string> errors = linesOf(server.errors());
  EXPECT_EQ(errors.back(), "quorvel: stopped; the 1 request under way finished");
}

// A client that stops reading holds its loop past the grace; the loops that had nothing
// under way have ended by then, and the stop cuts the one left off.
TEST_F(ServeConnectionsTest, AStopCutsOffAClientThatStoppedReading) {
  largeFile("large.bin", 64 << 20);
  ServeProcess server({dir(), "--threads", "2"});
  ClientConnection stalled("127.0.0.1", server.port(), 4096);
  stalled.send(getText("/files/large.bin", "127.0.0.1:" + std::to_string(server.port())));
  ASSERT_FALSE(stalled.receive(4096).empty());
  EXPECT_EQ(server.stop(SIGTERM), 0);
  EXPECT_EQ(linesOf(server.errors()).back(),
            "quorvel: stopped after 10 s; the requests still under way were cut off");
}

// The sender finds the end of the file early: the connection ends at once, short of its
// Content-Length, and the log counts the bytes that went out.
TEST_F(ServeConnectionsTest, AFileThatShrinksWhileItIsSentEndsItsConnection) {
  const std::uintmax_t size = 64 << 20;
  const fs::path file = largeFile("shrinking.bin", size);
  ServeProcess server({dir()});
  ClientConnection client("127.0.0.1", server.port(), 4096);
  client.send(getText("/files/shrinking.bin", "127.0.0.1:" + std::to_string(server.port())));
  std::string received = client.receive(4096);
  ASSERT_FALSE(received.empty());
  fs::resize_file(file, 1 << 20);
  received += client.receiveAll();
  const HttpReply reply = parseReply(received);
  EXPECT_EQ(reply.header("Content-Length"), std::to_string(size));
  EXPECT_LT(reply.body.size(), size);
  ASSERT_EQ(server.stop(SIGTERM), 0);
  EXPECT_EQ(logLinesWithoutDates(server.output()),
            std::vector<std::string>{"127.0.0.1 - - [] \"GET /files/shrinking.bin HTTP/1.1\" 200 " +
                                     std::to_string(reply.body.size()) + " \"-\" \"-\""});
}

}  // namespace
}  // namespace quorvel::test
