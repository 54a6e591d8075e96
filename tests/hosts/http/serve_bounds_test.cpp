// What `quorvel serve` refuses to start with, and the bound on the pages it makes.
#include <gtest/gtest.h>

#include <memory>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "http_harness.h"
#include "temp_folder.h"

namespace quorvel::test {
namespace {

namespace fs = std::filesystem;

const std::string kOverBudget =
    "answering 503: the pages and downloads not yet sent hold four times the largest page\n";
const std::string kNotice = "<p class=\"error\">The listing could not be completed.</p>\r\n";

std::string repeated(std::string_view text, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += text;
  return all;
}

class ServeBoundsTest : public testing::Test {
 protected:
  void SetUp() override { tree_.write("dir/readme.txt", "readme\n"); }

  std::string dir() const { return (tree_ / "dir").string(); }

  // The one line a start refused for this page script writes, and its exit status.
  void expectRefused(const fs::path& script, const std::string& line) const {
    SCOPED_TRACE(script);
    const ServeExit exit = runServeToExit({dir(), "--config", script.string()});
    EXPECT_EQ(exit.exitStatus, 2);
    EXPECT_EQ(exit.errors, "quorvel: " + line + "\n");
  }

  TempFolder tree_;
};

// Files that would crash the parser, block the start or fill the memory: the start ends at
// once with one line, which names the file as it was given.
TEST_F(ServeBoundsTest, AHostilePageScriptEndsTheStartWithOneLine) {
  const fs::path fifo = tree_ / "fifo.toml";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  tree_.link("loop.toml", "loop.toml");
  tree_.write("dotted.toml", "a" + repeated(".a", 50'000) + " = 1\n");
  tree_.write("header.toml", "PageTitle = \"x\"\n[" + repeated("a.", 50'000) + "a]\n");
  tree_.write("large.toml", "#" + std::string(2 << 20, 'x') + "\n");
  tree_.write("latin1.toml", "PageTitle = \"caf\xe9\"\n");
  tree_.write("wrong.toml", "\nTreeViewMode = \"1\"\n");
  tree_.folder("folder.toml");
  const std::string tooDeep = ": keys, tables and arrays nest deeper than 64 levels";
  const struct {
    fs::path file;
    std::string message;
  } cases[] = {
      {tree_ / "dotted.toml", ":1" + tooDeep},
      {tree_ / "header.toml", ":2" + tooDeep},
      {tree_ / "large.toml", ": the page script is larger than 1 MiB"},
      {tree_ / "latin1.toml", ":1: Encountered invalid utf-8 sequence"},
      {tree_ / "wrong.toml", ":2: \"TreeViewMode\" must be an integer from -32768 to 32767"},
      {fifo, ": the page script is not a regular file"},
      {"/dev/zero", ": the page script is not a regular file"},
      {tree_ / "folder.toml", ": the page script is a folder, not a file"},
      {tree_ / "loop.toml", ": the page script cannot be read: Too many levels of symbolic links"},
  };
  for (const auto& [file, message] : cases) expectRefused(file, file.string() + message);
}

// Served, the page script would show the server's physical paths, whatever name reached it.
TEST_F(ServeBoundsTest, APageScriptInsideAServedFolderIsRefusedAtStart) {
  tree_.write("dir/docs/page.toml", "PageTitle = \"x\"\n");
  tree_.write("pictures/page.toml", "[virtual-directories]\n\"/files/pictures\" = \".\"\n");
  tree_.link("dir", "alias");
  expectRefused(tree_ / "dir/docs/page.toml",
                (tree_ / "dir/docs/page.toml").string() + ": the page script lies inside " + dir() +
                    ", served as /files; keep it outside the folders the server serves");
  expectRefused(tree_ / "alias/docs/page.toml",
                (tree_ / "alias/docs/page.toml").string() + ": the page script lies inside " +
                    dir() + ", served as /files; keep it outside the folders the server serves");
  expectRefused(tree_ / "pictures/page.toml",
                (tree_ / "pictures/page.toml").string() + ": the page script lies inside " +
                    (tree_ / "pictures").string() +
                    ", served as /files/pictures; keep it outside the folders the server serves");
}

// The server's secrets are never among its files, whatever name reaches them: each inside a
// served folder, directly, through a link to the folder or a link to the file, is refused;
// an access log not made yet is judged by where it would be made, and is not made.
TEST_F(ServeBoundsTest, ASecretInsideAServedFolderIsRefusedAtStart) {
  tree_.write("dir/cert.pem", "certificate\n");
  tree_.write("outside/cert.pem", "certificate\n");
  tree_.write("dir/key.pem", "key\n");
  tree_.link("../dir/key.pem", "outside/key-link.pem");
  tree_.write("dir/htpasswd", "alice:$2y$05$x\n");
  tree_.link("dir", "alias");
  const std::string outsideCert = (tree_ / "outside/cert.pem").string();
  const std::string keyLink = (tree_ / "outside/key-link.pem").string();
  const std::string served = ", served as /files; keep it outside the folders the server serves";
  const struct {
    std::vector<std::string> options;
    std::string line;
  } cases[] = {
      {{"--tls-cert", dir() + "/cert.pem", "--tls-key", keyLink},
       "the TLS certificate " + dir() + "/cert.pem lies inside " + dir() + served},
      {{"--tls-cert", outsideCert, "--tls-key", keyLink},
       "the TLS key " + keyLink + " lies inside " + dir() + served},
      {{"--auth-file", (tree_ / "alias/htpasswd").string()},
       "the password file " + (tree_ / "alias/htpasswd").string() + " lies inside " + dir() +
           served},
      {{"--access-log", dir() + "/logs/access.log"},
       "the access log " + dir() + "/logs/access.log lies inside " + dir() + served},
  };
  for (const auto& [options, line] : cases) {
    SCOPED_TRACE(line);
    std::vector<std::string> arguments = {dir()};
    arguments.insert(arguments.end(), options.begin(), options.end());
    const ServeExit exit = runServeToExit(arguments);
    EXPECT_EQ(exit.exitStatus, 2);
    EXPECT_EQ(exit.errors, "quorvel: " + line + "\n");
  }
  EXPECT_FALSE(fs::exists(tree_ / "dir/logs"));
}

// Outside the mounts, it is neither listed nor served under another name either: not as a
// second name inside one, nor through a link to that name.
TEST_F(ServeBoundsTest, ThePageScriptIsNeverListedOrServed) {
  tree_.write("settings.toml", "PageTitle = \"x\"\n");
  ASSERT_EQ(::link((tree_ / "settings.toml").c_str(), (tree_ / "dir/second-name.txt").c_str()), 0);
  tree_.link("../settings.toml", "dir/link.txt");
  tree_.link("second-name.txt", "dir/inner-link.txt");
  ServeProcess server({dir(), "--config", (tree_ / "settings.toml").string()});
  for (const char* name : {"second-name.txt", "link.txt", "inner-link.txt"}) {
    EXPECT_EQ(server.get(std::string("/files/") + name).status, 404) << name;
  }
  const std::string page = server.get("/list.cgi").body;
  EXPECT_NE(page.find("readme.txt"), std::string::npos);
  for (const char* name : {"second-name", "link.txt"}) {
    EXPECT_EQ(page.find(name), std::string::npos) << name;
  }
  EXPECT_EQ(server.get("/files/readme.txt").status, 200);
}

// A folder deeper than one lookup of PATH_MAX bytes takes is listed, and its files sent.
TEST_F(ServeBoundsTest, AFolderOf2047LevelsIsListedAndItsFilesServed) {
  const std::string deep = repeated("/a", 2047);
  // Made a level at a time from a descriptor: no call takes the whole path.
  int folder = ::open(dir().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  for (int level = 0; level < 2047; ++level) {
    ASSERT_EQ(::mkdirat(folder, "a", 0700), 0);
    const int below = ::openat(folder, "a", O_PATH | O_DIRECTORY | O_CLOEXEC);
    ::close(folder);
    folder = below;
  }
  const int leaf = ::openat(folder, ".", O_DIRECTORY | O_CLOEXEC);
  const int file = ::openat(leaf, "deep.txt", O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
  ASSERT_EQ(::write(file, "deep\n", 5), 5);
  for (int fd : {file, leaf, folder}) ::close(fd);
  ServeProcess server({dir()});
  const HttpReply listed = server.get("/list.json?f=" + deep);
  EXPECT_EQ(listed.status, 200);
  EXPECT_TRUE(listed.body.ends_with("\"size\":5, \"href\":\"/files" + deep +
                                    "/deep.txt\" }\r\n]\r\n"))
      << listed.body.substr(0, 200);
  const HttpReply sent = server.get("/files" + deep + "/deep.txt");
  EXPECT_EQ(sent.status, 200);
  EXPECT_EQ(sent.body, "deep\n");
}

// The tree indents each level by the levels above it, so a page grows with the square of
// the depth: 1,500 levels make about 30 MB. Past the bound the page is the notice alone, and
// the log says why.
TEST_F(ServeBoundsTest, APagePastTheBoundIsTheNoticeAloneWithStatus500) {
  const std::string deep = repeated("/a", 1500);
  // One level at a time: create_directories gives up on a path this long.
  for (std::size_t end = 2; end <= deep.size(); end += 2) {
    fs::create_directory(tree_ / ("dir" + deep.substr(0, end)));
  }
  ServeProcess server({dir(), "--max-page-bytes", "1048576"});
  const HttpReply refused = server.get("/list.cgi?f=" + deep);
  EXPECT_EQ(refused.status, 500);
  EXPECT_EQ(refused.body, kNotice);
  const HttpReply listed = server.get("/list.cgi?f=" + repeated("/a", 100));
  EXPECT_EQ(listed.status, 200);
  EXPECT_GT(listed.body.size(), 100'000u);
  EXPECT_EQ(server.stop(SIGTERM), 0);
  const std::string errors = server.errors();
  EXPECT_NE(errors.find("\nquorvel: GET /list.cgi?f=" + deep +
                        " HTTP/1.1: the page grew past 1048576 bytes\n"),
            std::string::npos)
      << errors.substr(0, 300);
}

// Clients that stop reading keep their pages waiting: once those take four times the bound on
// a page, a further page is answered 503 at once, and pages come again once they are gone.
TEST_F(ServeBoundsTest, PagesWaitingForTheirClientsBoundTheMemory) {
  const std::string deep = repeated("/a", 1000);  // a page of about 12 MB
  for (std::size_t end = 2; end <= deep.size(); end += 2) {
    fs::create_directory(tree_ / ("dir" + deep.substr(0, end)));
  }
  ServeProcess server({dir(), "--max-page-bytes", std::to_string(16 << 20)});
  std::vector<std::unique_ptr<ClientConnection>> readers;
  for (int i = 0; i < 6; ++i) {
    readers.push_back(std::make_unique<ClientConnection>("127.0.0.1", server.port(), 4096));
    ASSERT_TRUE(readers.back()->send(requestText(server.port(), "GET", "/list.cgi?f=" + deep)));
  }
  // The six pages, 72 MB in all, are made in their turn; a small page asked for meanwhile
  // still comes until they are. Each is another page, never one the page cache holds, which
  // is answered whatever waits since it takes no memory of its own.
  int status = 200, asked = 0;
  auto smallPage = [&] { return server.get("/list.cgi?id=" + std::to_string(++asked)).status; };
  while (status == 200) status = smallPage();
  EXPECT_EQ(status, 503);
  readers.clear();
  while (status != 200) status = smallPage();
  EXPECT_EQ(server.stop(SIGTERM), 0);
  EXPECT_NE(server.errors().find(kOverBudget), std::string::npos);
}

// Downloads wait for their clients too, and count with the pages: once those that wait take
// their half of four times the bound on a page, a further download is answered 503 at once.
TEST_F(ServeBoundsTest, DownloadsWaitingForTheirClientsBoundTheMemory) {
  std::string noise(16 << 20, '\0');
  std::uint32_t state = 1;
  for (char& byte : noise) byte = static_cast<char>((state = state * 1664525 + 1013904223) >> 24);
  tree_.write("dir/large/noise.bin", noise);
  tree_.write("dir/small/a.txt", "a");
  ServeProcess server({dir(), "--max-page-bytes", std::to_string(1 << 20)});
  // One download begun, answered and waiting for its client, takes the downloads' half.
  auto reader = std::make_unique<ClientConnection>("127.0.0.1", server.port(), 4096);
  ASSERT_TRUE(reader->send(requestText(server.port(), "GET", "/archive?f=/large&format=tar")));
  std::string head;
  while (head.find("\r\n\r\n") == std::string::npos) {
    const std::string more = reader->receive(1);
    ASSERT_FALSE(more.empty()) << head;
    head += more;
  }
  ASSERT_TRUE(head.starts_with("HTTP/1.1 200 OK\r\n")) << head;
  auto smallDownload = [&] { return server.get("/archive?f=/small&format=tar").status; };
  int status = smallDownload();
  EXPECT_EQ(status, 503);
  reader.reset();
  while (status != 200) status = smallDownload();
  EXPECT_EQ(server.stop(SIGTERM), 0);
  EXPECT_NE(server.errors().find(kOverBudget), std::string::npos);
}

}  // namespace
}  // namespace quorvel::test
