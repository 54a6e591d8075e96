// `quorvel serve --auth-file`: no path answers without a user's password, the access log names
// the user and never the password, a file of another kind of hash starts nothing, and SIGHUP
// reads the file again.
#include <signal.h>

#include <chrono>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "http_harness.h"
#include "temp_folder.h"

namespace quorvel::test {
namespace {

namespace fs = std::filesystem;

// "Authorization: Basic ..." for alice's password, bob's wrong one, an unknown user's.
const std::string kAlice = "Authorization: Basic YWxpY2U6c2VjcmV0IHNhdWNl\r\n";    // alice:secret sauce
const std::string kWrong = "Authorization: Basic YWxpY2U6c2VjcmV0IHNhdWNm\r\n";    // alice:secret saucf
const std::string kUnknown = "Authorization: Basic bWFsbG9yeTpzZWNyZXQgc2F1Y2U=\r\n";  // mallory:secret sauce
const std::string kBob = "Authorization: Basic Ym9iOmhvdCBzYXVjZQ==\r\n";          // bob:hot sauce

class ServePasswordsTest : public testing::Test {
 protected:
  void SetUp() override {
    tree_.write("dir/readme.txt", "read me\n");
    tree_.write("dir/docs/notes.txt", "notes\n");
    writePasswordFile(passwords(), {{"alice", "secret sauce"}});
  }

  fs::path passwords() const { return tree_ / "htpasswd"; }
  std::vector<std::string> args() const {
    return {(tree_ / "dir").string(), "--access-log", (tree_ / "access.log").string(),
            "--auth-file", passwords().string()};
  }

  TempFolder tree_;
};

TEST_F(ServePasswordsTest, EveryPathNeedsAUserAndItsPassword) {
  ServeProcess open({(tree_ / "dir").string()});
  // Its many wrong passwords from one address stay within the minute's allowance.
  std::vector<std::string> guardedArgs = args();
  guardedArgs.insert(guardedArgs.end(), {"--auth-failures", "1000"});
  ServeProcess guarded(guardedArgs);
  const char* targets[] = {"/", "/index.html", "/toolbar.html", "/images/16-2.png",
                           "/list.cgi", "/list.cgi?f=/docs", "/list.json?f=/docs",
                           "/files/readme.txt", "/files/docs", "/files/missing.txt",
                           "/archive?f=/docs&format=tar", "/nowhere"};
  for (const char* target : targets) {
    SCOPED_TRACE(target);
    for (const std::string& refused : {std::string(), kWrong, kUnknown,
                                       std::string("Authorization: Bearer YWxpY2U6c2VjcmV0IHNhdWNl\r\n"),
                                       std::string("Authorization: Basic !!!!\r\n")}) {
      const HttpReply reply = guarded.get(target, refused);
      EXPECT_EQ(reply.status, 401) << refused;
      EXPECT_EQ(reply.header("WWW-Authenticate"), "Basic realm=\"Quorvel\"");
      EXPECT_EQ(reply.body, "401 Unauthorized\n");
    }
    const HttpReply let = guarded.get(target, kAlice), plain = open.get(target);
    EXPECT_EQ(let.status, plain.status);
    EXPECT_EQ(let.header("Content-Type"), plain.header("Content-Type"));
    EXPECT_EQ(let.body, plain.body);
    EXPECT_EQ(let.header("WWW-Authenticate"), "");
  }
  // HEAD as GET; on the loopbacks no warning about passwords in the clear.
  EXPECT_EQ(request(guarded.port(), "HEAD", "/files/readme.txt").status, 401);
  EXPECT_EQ(request(guarded.port(), "HEAD", "/files/readme.txt", kAlice).status, 200);
  EXPECT_EQ(guarded.errors().find("warning"), std::string::npos) << guarded.errors();
}

TEST_F(ServePasswordsTest, TheAccessLogNamesTheUserNeverThePassword) {
  {
    ServeProcess server(args());
    EXPECT_EQ(server.get("/files/readme.txt", kAlice).status, 200);
    EXPECT_EQ(server.get("/files/readme.txt", kWrong).status, 401);
    EXPECT_EQ(server.stop(SIGTERM), 0);
  }
  const std::string log = readFile(tree_ / "access.log");
  // Each event loop writes its own lines: two connections' lines may come in either order.
  EXPECT_EQ(loggedInAnyOrder(log),
            (std::multiset<std::string>{
                "127.0.0.1 - alice [] \"GET /files/readme.txt HTTP/1.1\" 200 8 \"-\" \"-\"",
                "127.0.0.1 - - [] \"GET /files/readme.txt HTTP/1.1\" 401 17 \"-\" \"-\""}));
  for (const char* secret : {"secret", "YWxpY2U6c2VjcmV0IHNhdWN"}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << log;
  }
}

// Past its allowance of wrong passwords in a minute, one client address is answered 429 with
// Retry-After, whatever credentials it sends, but a user its password was checked for before
// goes on; every other address logs in and is refused as ever.
TEST_F(ServePasswordsTest, WrongPasswordsHoldUpOnlyTheirOwnAddress) {
  writePasswordFile(passwords(), {{"alice", "secret sauce"}, {"bob", "hot sauce"}});
  std::vector<std::string> limited = args();
  limited.insert(limited.end(), {"--auth-failures", "3"});
  ServeProcess server(limited);
  const auto from = [&](const char* address, const std::string& credentials) {
    return exchangeFrom(address, server.port(),
                        requestText(server.port(), "GET", "/files/readme.txt", credentials));
  };
  ASSERT_EQ(from("127.0.0.2", kAlice).status, 200);
  for (int wrong = 0; wrong < 3; ++wrong) EXPECT_EQ(from("127.0.0.2", kWrong).status, 401);
  for (const std::string& credentials : {kWrong, kUnknown, kBob}) {
    const HttpReply held = from("127.0.0.2", credentials);
    EXPECT_EQ(held.status, 429);
    EXPECT_EQ(held.body, "429 Too Many Requests\n");
    const int wait = std::stoi(held.header("Retry-After"));
    EXPECT_TRUE(wait >= 1 && wait <= 60) << wait;
  }
  EXPECT_EQ(from("127.0.0.2", kAlice).status, 200);
  EXPECT_EQ(from("127.0.0.3", kBob).status, 200);
  EXPECT_EQ(from("127.0.0.3", kWrong).status, 401);
}

TEST_F(ServePasswordsTest, AFileWithAnotherKindOfHashStartsNothing) {
  for (const char* kind : {"-m", "-s", "-d", "-p"}) {
    SCOPED_TRACE(kind);
    writePasswordFile(passwords(), {{"alice", "secret sauce"}});
    writePasswordFile(tree_ / "other", {{"bob", "hot sauce"}}, kind);
    writeFile(passwords(), readFile(passwords()) + readFile(tree_ / "other"));
    const ServeExit exit = runServeToExit(args());
    EXPECT_EQ(exit.exitStatus, 2);
    EXPECT_EQ(exit.errors, "quorvel: " + passwords().string() +
                               ":2: the password of \"bob\" is not a bcrypt hash; write it with "
                               "htpasswd -B\n");
  }
  const ServeExit missing = runServeToExit({(tree_ / "dir").string(), "--auth-file",
                                            (tree_ / "missing").string()});
  EXPECT_EQ(missing.exitStatus, 2);
  EXPECT_TRUE(missing.errors.starts_with("quorvel: " + (tree_ / "missing").string() +
                                         ": the password file "))
      << missing.errors;
}

TEST_F(ServePasswordsTest, SighupReadsTheFileAgain) {
  ServeProcess server(args());
  ASSERT_EQ(server.get("/", kAlice).status, 200);
  writePasswordFile(passwords(), {{"bob", "hot sauce"}});
  server.signal(SIGHUP);
  const std::string read = "quorvel: read the password file " + passwords().string() +
                           " again: 1 user\n";
  while (server.errors().find(read) == std::string::npos) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(server.get("/", kAlice).status, 401);
  EXPECT_EQ(server.get("/", kBob).status, 200);
  // A file it cannot use leaves the users it read before.
  writeFile(passwords(), "carol:plain\n");
  server.signal(SIGHUP);
  while (server.errors().find("the users read before stay") == std::string::npos) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(server.get("/", kBob).status, 200);
}

}  // namespace
}  // namespace quorvel::test
