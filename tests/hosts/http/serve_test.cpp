// `quorvel serve` as a user meets it: a real process on a free 127.0.0.1 port.
#include <signal.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <cerrno>
#include <cstring>

#include <algorithm>
#include <chrono>
#include <map>
#include <regex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "decoding.h"
#include "http_harness.h"
#include "temp_folder.h"

namespace quorvel::test {
namespace {

namespace fs = std::filesystem;

const std::string kReadme =
    "Quorvel test tree\n"
    "A file long enough to ask for a part of it, and to see that part come back whole.\n";
constexpr std::string_view kSecret = "TOP SECRET";

using Settings = std::vector<std::pair<std::string, std::string>>;

// The settings `quorvel serve` starts from, as page script values.
const Settings kDefaultSettings = {
    {"StartingDirectory", "\"/files\""}, {"IsItVirtualDir", "true"},
    {"MainScriptFilename", "\"list.cgi\""}, {"FramesetFilename", "\"index.html\""},
    {"ToolbarFilename", "\"toolbar.html\""}, {"ImagesPath", "\"images/\""},
    {"PageTitle", "\"Quorvel\""}, {"FolderLinkTarget", "\"_self\""},
    {"FileLinkTarget", "\"_blank\""}, {"ShowPropertiesInTreeView", "true"},
    {"HideHiddenSystemFiles", "true"}, {"HideHiddenFolders", "true"},
};

const Settings kHidingSettings = {{"HideHiddenSystemFiles", "true"}, {"HideHiddenFolders", "true"}};

// A page script assigns each setting once, so an override takes the place of a default.
Settings overridden(Settings settings, const Settings& overrides) {
  for (const auto& change : overrides) {
    auto same = [&](const auto& setting) { return setting.first == change.first; };
    auto found = std::find_if(settings.begin(), settings.end(), same);
    if (found == settings.end()) {
      settings.push_back(change);
    } else {
      found->second = change.second;
    }
  }
  return settings;
}

// The value of a header line in CGI header lines that each begin with "\r\n".
std::string cgiHeader(const std::string& headers, const std::string& name) {
  std::size_t start = headers.find("\r\n" + name + ": ");
  if (start == std::string::npos) return "";
  start += name.size() + 4;
  return headers.substr(start, headers.find("\r\n", start) - start);
}

struct CgiPage {
  int status = 200;
  std::string contentType;
  std::string body;
};

class ServeTest : public testing::Test {
 protected:
  void SetUp() override {
    tree_.write("dir/readme.txt", kReadme);
    tree_.write("dir/100% done.txt", "done\n");
    tree_.write("dir/caf\xC3\xA9 cr\xC3\xA8me.txt", "caf\xC3\xA9\n");
    tree_.write("dir/.secret.txt", "hidden file\n");
    tree_.write("dir/docs/notes.txt", "notes\n");
    tree_.write("dir/docs/guide.html", "<p>guide</p>\n");
    tree_.write("dir/docs/2004/report.txt", "report\n");
    tree_.write("dir/docs/2004/summary.txt", "summary\n");
    tree_.write("dir/docs/2005/plan.txt", "plan\n");
    tree_.write("dir/docs/.drafts/draft.txt", "draft\n");
    tree_.write("dir/.private/key.txt", "key\n");
    tree_.write("outside/secret.txt", kSecret);
    tree_.link("docs", "dir/linked");
    tree_.link("../readme.txt", "dir/docs/link.txt");
    tree_.link("../outside", "dir/outside-link");
  }

  std::string dir() const { return (tree_ / "dir").string(); }

  // A page script file with the server's defaults, extra settings and these mounts.
  fs::path pageScript(std::string_view name, const Settings& settings,
                      std::string_view mounts) const {
    std::string text = "#!/usr/bin/env quorvel-cgi\n";
    for (const auto& [setting, value] : settings) text += setting + " = " + value + "\n";
    tree_.write(name, text + "\n[virtual-directories]\n" + std::string(mounts));
    return tree_ / name;
  }

  std::string filesMount() const { return "\"/files\" = \"" + dir() + "\"\n"; }

  // What quorvel-cgi answers for the page script and query, as a web server would run it.
  CgiPage cgiPage(const fs::path& script, std::string_view query) const {
    ProgramRun run = runProgram({QUORVEL_CGI_BINARY, script.string()},
                                {"GATEWAY_INTERFACE=CGI/1.1", "REQUEST_METHOD=GET",
                                 "DOCUMENT_ROOT=" + std::string(QUORVEL_SITE_DIR),
                                 "SCRIPT_NAME=/list.cgi", "QUERY_STRING=" + std::string(query)});
    EXPECT_EQ(run.exitStatus, 0);
    CgiPage page;
    std::size_t end = run.output.find("\r\n\r\n");
    EXPECT_NE(end, std::string::npos) << run.output;
    const std::string headers = "\r\n" + run.output.substr(0, end + 2);
    page.body = run.output.substr(end + 4);
    if (std::string status = cgiHeader(headers, "Status"); !status.empty()) {
      page.status = std::stoi(status);
    }
    page.contentType = cgiHeader(headers, "Content-Type");
    return page;
  }

  // Each page asked for `asks` times in a row: the second may be the page kept from the first.
  void expectSamePages(const ServeProcess& server, const fs::path& cgiScript,
                       const std::vector<std::string>& queries, int asks = 1) const {
    for (const std::string& query : queries) {
      const CgiPage expected = cgiPage(cgiScript, query);
      EXPECT_EQ(expected.contentType, "text/html; charset=ISO-8859-1");
      for (int ask = 1; ask <= asks; ++ask) {
        SCOPED_TRACE("query: " + query + ", ask " + std::to_string(ask));
        HttpReply reply = server.get("/list.cgi" + (query.empty() ? "" : "?" + query));
        EXPECT_EQ(reply.status, expected.status);
        EXPECT_EQ(reply.header("Content-Type"), "text/html; charset=ISO-8859-1");
        EXPECT_EQ(reply.body, expected.body);
      }
    }
  }

  TempFolder tree_;
};

std::string contentTypeOf(const fs::path& file) {
  static const std::map<std::string, std::string> types = {
      {".html", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".gif", "image/gif"},
      {".png", "image/png"}};
  auto found = types.find(file.extension().string());
  return found == types.end() ? "" : found->second;
}

TEST_F(ServeTest, TheSiteAnswersWithItsFilesAndTheirContentTypes) {
  ServeProcess server({dir()});
  const fs::path site = QUORVEL_SITE_DIR;
  HttpReply root = server.get("/");
  EXPECT_EQ(root.status, 200);
  EXPECT_EQ(root.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(root.body, readFile(site / "index.html"));

  std::vector<fs::path> files = {site / "index.html", site / "toolbar.html", site / "style.css"};
  for (const auto& entry : fs::directory_iterator(site / "images")) files.push_back(entry.path());
  ASSERT_GT(files.size(), 3u);
  for (const fs::path& file : files) {
    std::string target = "/" + file.lexically_relative(site).string();
    SCOPED_TRACE(target);
    HttpReply reply = server.get(target);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.header("Content-Type"), contentTypeOf(file));
    EXPECT_EQ(reply.body, readFile(file));
  }
}

TEST_F(ServeTest, ListingPagesAreThoseOfTheCgiRunner) {
  ServeProcess server({dir()});
  fs::path script = pageScript("cgi/list.cgi", kDefaultSettings, filesMount());
  expectSamePages(server, script,
                  {"", "f=/docs", "f=/docs/2004", "f=/docs/2004&tvm=1", "f=/docs/2004&tvm=0",
                   "f=/docs&l=&tvm=1", "f=/missing", "f=../x&l=1", "tvm=x"});
  EXPECT_EQ(server.get("/list.cgi?tvm=x").status, 400);
  EXPECT_EQ(server.get("/list.cgi").body.find(dir()), std::string::npos);
}

TEST_F(ServeTest, ListingPagesFollowChangesOnDiskBetweenRequests) {
  ServeProcess server({dir()});
  fs::path script = pageScript("cgi/list.cgi", kDefaultSettings, filesMount());
  const std::vector<std::string> queries = {"", "f=/docs", "f=/docs/2004&tvm=1"};
  expectSamePages(server, script, queries);
  tree_.write("dir/docs/new.txt", "a new file, longer than the old one\n");
  fs::remove(tree_ / "dir/docs/notes.txt");
  fs::rename(tree_ / "dir/docs/2005", tree_ / "dir/docs/2006");
  tree_.write("dir/docs/2004/report.txt", "a report grown since\n");
  expectSamePages(server, script, queries);
  EXPECT_NE(server.get("/list.cgi?f=/docs").body.find("2006"), std::string::npos);
}

// The details view at the page's address: the CGI runner's page with the folder's download
// added where archives are on, in UTF-8, kept and given again until the folder or its README
// changes.
TEST_F(ServeTest, TheDetailsViewIsTheCgiRunnersWithTheDownloadWhereArchivesAreOn) {
  tree_.write("dir/docs/README.md", "# Docs\n");
  ServeProcess server({dir()});
  ServeProcess plain({dir(), "--no-archives"});
  const fs::path script = pageScript("cgi/list.cgi", kDefaultSettings, filesMount());
  const std::string download =
      "<a class=\"download\" href=\"/archive?f=%2Fdocs&amp;format=zip\" download>Download "
      "folder</a>";
  auto expectSame = [&] {
    for (const std::string query : {"f=/docs&format=details", "f=/docs&format=details&C=M;O=D",
                                    "f=/docs/..&format=details", "f=/missing&format=details"}) {
      const CgiPage expected = cgiPage(script, query);
      EXPECT_EQ(expected.contentType, "text/html; charset=utf-8");
      for (int ask = 1; ask <= 2; ++ask) {
        SCOPED_TRACE("query: " + query + ", ask " + std::to_string(ask));
        const HttpReply reply = server.get("/list.cgi?" + query);
        EXPECT_EQ(reply.status, expected.status);
        EXPECT_EQ(reply.header("Content-Type"), "text/html; charset=utf-8");
        std::string body = reply.body;
        if (const auto at = body.find(download); at != std::string::npos) body.erase(at, download.size());
        EXPECT_EQ(body, expected.body);
        EXPECT_EQ(plain.get("/list.cgi?" + query).body, expected.body);
      }
    }
  };
  expectSame();
  EXPECT_NE(server.get("/list.cgi?f=/docs&format=details").body.find(download), std::string::npos);
  EXPECT_EQ(server.get("/archive?f=%2Fdocs&format=zip").status, 200);
  tree_.write("dir/docs/README.md", "# Docs, edited\n");
  expectSame();
  EXPECT_NE(server.get("/list.cgi?f=/docs&format=details").body.find("<h1>Docs, edited</h1>"),
            std::string::npos);
}

// A subfolder's time changes with its own entries, which the folder above it does not see
// change: the JSON listing gives the new time all the same, as a server that keeps no folder.
TEST_F(ServeTest, TheJsonListingGivesASubfolderTheTimeOfItsLastChange) {
  tree_.write("dir/years/2020/plan.txt", "plan\n");  // a folder the cache keeps: no link in it
  const std::chrono::sys_seconds longAgo{std::chrono::sys_days(std::chrono::year(2020) / 1 / 1)};
  fs::last_write_time(tree_ / "dir/years/2020", fs::file_time_type::clock::from_sys(longAgo));
  ServeProcess server({dir()});
  ServeProcess fresh({dir(), "--no-cache"});
  const std::string target = "/list.json?f=/years";
  const std::string before = server.get(target).body;
  EXPECT_NE(before.find("\"mtime\":\"2020-01-01T00:00:00Z\""), std::string::npos) << before;
  EXPECT_EQ(server.get(target).body, before);
  tree_.write("dir/years/2020/report.txt", "report\n");
  const std::string after = server.get(target).body;
  EXPECT_EQ(after, fresh.get(target).body);
  EXPECT_EQ(after.find("2020-01-01"), std::string::npos) << after;
}

// A folder mounted below the listed one under its own name is listed, through a folder of that
// name in the parent, and served.
TEST_F(ServeTest, APageScriptSetsTheListingAndAddsMountsAsForTheCgiRunner) {
  Settings settings = overridden(kHidingSettings, {{"TreeViewMode", "1"}, {"PageTitle", "\"Tree\""}});
  std::string extraMount = "\"/files/outside\" = \"" + (tree_ / "outside").string() + "\"\n";
  tree_.folder("dir/outside");
  ServeProcess server(
      {dir(), "--config", pageScript("serve.toml", settings, extraMount).string()});
  fs::path cgiScript = pageScript("cgi/list.cgi", overridden(kDefaultSettings, settings),
                                  filesMount() + extraMount);
  expectSamePages(server, cgiScript, {"", "f=/docs", "f=/docs/2004", "f=/outside"});
  EXPECT_NE(server.get("/list.cgi").body.find("?f=%2foutside&amp;"), std::string::npos);
  EXPECT_NE(server.get("/list.cgi?f=/outside").body.find(" secret.txt</a>"), std::string::npos);
  HttpReply extra = server.get("/files/outside/secret.txt");
  EXPECT_EQ(extra.status, 200);
  EXPECT_EQ(extra.body, kSecret);
}

TEST_F(ServeTest, FilesHiddenByTheListingAnswerAsMissingFilesDo) {
  ServeProcess hiding({dir()});
  HttpReply missing = hiding.get("/files/no-such-file.txt");
  EXPECT_EQ(missing.status, 404);
  for (std::string target : {"/files/.secret.txt", "/files/%2esecret.txt", "/files/.private/key.txt",
                             "/files/docs/.drafts/draft.txt", "/files/linked/.drafts/draft.txt"}) {
    HttpReply reply = hiding.get(target);
    EXPECT_EQ(reply.status, 404) << target;
    EXPECT_EQ(reply.body, missing.body) << target;
  }
  EXPECT_EQ(hiding.get("/files/docs/notes.txt").status, 200);
}

// What a served folder often holds and its owner never meant to publish.
TEST_F(ServeTest, DotfilesDotFoldersAndSystemEntriesAreHiddenUnlessShown) {
  tree_.write("dir/.git/config", "[core]\n");
  tree_.write("dir/.env", "KEY=value\n");
  ASSERT_EQ(mkfifo((tree_ / "dir/pipe").c_str(), 0644), 0);
  const struct {
    std::vector<std::string> args;
    bool shown;
  } cases[] = {
      {{dir()}, false},
      {{dir(), "--show-hidden"}, true},
      {{dir(), "--config", pageScript("show.toml", {{"HideHiddenSystemFiles", "false"},
                                                    {"HideHiddenFolders", "false"}}, "")
                                 .string()},
       true},
  };
  for (const auto& [args, shown] : cases) {
    SCOPED_TRACE(testing::PrintToString(args));
    ServeProcess server(args);
    const std::string listing = server.get("/list.cgi").body;
    for (std::string name : {".git", ".env", ".secret.txt", ".private", "pipe"}) {
      EXPECT_EQ(listing.find(" " + name + "</a>") != std::string::npos, shown) << name;
    }
    EXPECT_EQ(server.get("/files/.git/config").status, shown ? 200 : 404);
    EXPECT_EQ(server.get("/files/.env").status, shown ? 200 : 404);
    EXPECT_EQ(server.get("/files/.env").body, shown ? "KEY=value\n" : "404 Not Found\n");
    EXPECT_EQ(server.get("/files/pipe").status, 404);  // listed at most, never opened
    EXPECT_NE(listing.find(" readme.txt</a>"), std::string::npos);
  }
}

TEST_F(ServeTest, FilesComeWithRangesAndConditionalAnswersAndEachIsLogged) {
  ServeProcess server({dir()});
  HttpReply whole = server.get("/files/readme.txt");
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(whole.body, kReadme);
  const std::string etag = whole.header("ETag");
  ASSERT_FALSE(etag.empty());

  HttpReply part = server.get("/files/readme.txt", "Range: bytes=5-14\r\n");
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.header("Content-Range"), "bytes 5-14/" + std::to_string(kReadme.size()));
  EXPECT_EQ(part.body, kReadme.substr(5, 10));

  HttpReply unchanged = server.get("/files/readme.txt", "If-None-Match: " + etag + "\r\n");
  EXPECT_EQ(unchanged.status, 304);
  EXPECT_EQ(unchanged.body, "");
  HttpReply notNewer = server.get(
      "/files/readme.txt", "If-Modified-Since: " + whole.header("Last-Modified") + "\r\n");
  EXPECT_EQ(notNewer.status, 304);

  HttpReply head = request(server.port(), "HEAD", "/files/100%25%20done.txt");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("Content-Length"), "5");
  EXPECT_EQ(head.body, "");
  EXPECT_EQ(server.get("/files/caf%C3%A9%20cr%C3%A8me.txt").body, "caf\xC3\xA9\n");

  ASSERT_EQ(server.stop(SIGTERM), 0);
  const std::string size = std::to_string(kReadme.size());
  EXPECT_EQ(loggedInAnyOrder(server.output()),
            (std::multiset<std::string>{
                "127.0.0.1 - - [] \"GET /files/readme.txt HTTP/1.1\" 200 " + size + " \"-\" \"-\"",
                "127.0.0.1 - - [] \"GET /files/readme.txt HTTP/1.1\" 206 10 \"-\" \"-\"",
                "127.0.0.1 - - [] \"GET /files/readme.txt HTTP/1.1\" 304 - \"-\" \"-\"",
                "127.0.0.1 - - [] \"GET /files/readme.txt HTTP/1.1\" 304 - \"-\" \"-\"",
                "127.0.0.1 - - [] \"HEAD /files/100%25%20done.txt HTTP/1.1\" 200 - \"-\" \"-\"",
                "127.0.0.1 - - [] \"GET /files/caf%C3%A9%20cr%C3%A8me.txt HTTP/1.1\" 200 6 \"-\" \"-\"",
            }));
}

// A line of the combined log format, as log tools read it: host, identity, user, [time],
// "request", status, bytes, "referer", "user agent".
const std::regex kCombinedLine(
    R"re(^(\S+) - - \[\d{2}/[A-Z][a-z]{2}/\d{4}:\d{2}:\d{2}:\d{2} [+-]\d{4}\] )re"
    R"re("((?:[^"\\]|\\.)*)" (\d{3}) (\d+|-) "((?:[^"\\]|\\.)*)" "((?:[^"\\]|\\.)*)"$)re");

TEST_F(ServeTest, TheAccessLogIsInTheCombinedFormat) {
  const fs::path log = tree_ / "logs/access.log";
  fs::create_directories(log.parent_path());
  ServeProcess server({dir(), "--access-log", log.string()});
  const std::string browser = "Referer: http://127.0.0.1/\r\nUser-Agent: Browser/1.0 (\"x\")\r\n";
  const std::string page = std::to_string(server.get("/list.cgi?f=/docs", browser).body.size());
  server.get("/files/readme.txt", browser);
  server.get("/files/no-such-file.txt");
  server.get("/files/readme.txt", "Range: bytes=5-14\r\n");
  request(server.port(), "HEAD", "/files/readme.txt");
  ASSERT_EQ(server.stop(SIGTERM), 0);
  EXPECT_EQ(server.output(), "");
  // Each request came on a connection of its own, whose loop writes its line in its own time.
  const std::multiset<std::vector<std::string>> expected = {
      {"127.0.0.1", "GET /list.cgi?f=/docs HTTP/1.1", "200", page, "http://127.0.0.1/",
       "Browser/1.0 (\\\"x\\\")"},
      {"127.0.0.1", "GET /files/readme.txt HTTP/1.1", "200", std::to_string(kReadme.size()),
       "http://127.0.0.1/", "Browser/1.0 (\\\"x\\\")"},
      {"127.0.0.1", "GET /files/no-such-file.txt HTTP/1.1", "404", "14", "-", "-"},
      {"127.0.0.1", "GET /files/readme.txt HTTP/1.1", "206", "10", "-", "-"},
      {"127.0.0.1", "HEAD /files/readme.txt HTTP/1.1", "200", "-", "-", "-"},
  };
  std::multiset<std::vector<std::string>> logged;
  for (const std::string& line : linesOf(readFile(log))) {
    std::smatch fields;
    EXPECT_TRUE(std::regex_match(line, fields, kCombinedLine)) << line;
    logged.emplace(fields.begin() + 1, fields.end());
  }
  EXPECT_EQ(logged, expected);
}

// As logrotate does it: the file moved away, then SIGHUP; no line is lost or doubled.
// The access log names the client that a trusted proxy forwards, by either header, and by
// neither where the two name different clients (a proxy passes on the one it does not set);
// any other peer's headers are its own words and leave it named as it connected.
TEST_F(ServeTest, ATrustedProxyNamesTheClientInTheAccessLog) {
  const std::string forwardedFor = "X-Forwarded-For: 198.51.100.7, 203.0.113.9\r\n";
  const std::string forwarded = "Forwarded: for=\"[2001:db8::5]:4711\"\r\n";
  for (const bool trusted : {true, false}) {
    SCOPED_TRACE(trusted);
    std::vector<std::string> args = {dir()};
    if (trusted) {
      args.insert(args.end(), {"--trusted-proxy", "127.0.0.0/8", "--trusted-proxy", "::1"});
    }
    ServeProcess server(args);
    for (const std::string& headers : {forwardedFor + forwarded, forwardedFor, forwarded}) {
      EXPECT_EQ(server.get("/files/readme.txt", headers).status, 200);
    }
    ASSERT_EQ(server.stop(SIGTERM), 0);
    const std::string line = " - - [] \"GET /files/readme.txt HTTP/1.1\" 200 " +
                             std::to_string(kReadme.size()) + " \"-\" \"-\"";
    const std::multiset<std::string> expected =
        trusted ? std::multiset<std::string>{"127.0.0.1" + line, "203.0.113.9" + line,
                                             "2001:db8::5" + line}
                : std::multiset<std::string>{"127.0.0.1" + line, "127.0.0.1" + line,
                                             "127.0.0.1" + line};
    EXPECT_EQ(loggedInAnyOrder(server.output()), expected);
  }
}

TEST_F(ServeTest, SighupReopensTheAccessLogAfterItWasMoved) {
  const fs::path log = tree_ / "access.log", rotated = tree_ / "access.log.1";
  ServeProcess server({dir(), "--access-log", log.string()});
  server.get("/files/readme.txt");
  fs::rename(log, rotated);
  server.get("/files/docs/notes.txt");
  // A line is written once its loop's turn ends, which may be after the client has its answer.
  while (linesOf(readFile(rotated)).size() < 2) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  server.signal(SIGHUP);
  while (!fs::exists(log)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  server.get("/files/docs/guide.html");
  ASSERT_EQ(server.stop(SIGTERM), 0);
  EXPECT_EQ(loggedInAnyOrder(readFile(rotated)),
            (std::multiset<std::string>{
                "127.0.0.1 - - [] \"GET /files/readme.txt HTTP/1.1\" 200 " +
                    std::to_string(kReadme.size()) + " \"-\" \"-\"",
                "127.0.0.1 - - [] \"GET /files/docs/notes.txt HTTP/1.1\" 200 6 \"-\" \"-\""}));
  EXPECT_EQ(logLinesWithoutDates(readFile(log)),
            std::vector<std::string>{
                "127.0.0.1 - - [] \"GET /files/docs/guide.html HTTP/1.1\" 200 13 \"-\" \"-\""});
}

TEST_F(ServeTest, NoAccessLogWritesNoLine) {
  ServeProcess server({dir(), "--no-access-log"});
  EXPECT_EQ(server.get("/files/readme.txt").status, 200);
  EXPECT_EQ(server.get("/files/no-such-file.txt").status, 404);
  ASSERT_EQ(server.stop(SIGTERM), 0);
  EXPECT_EQ(server.output(), "");
}

TEST_F(ServeTest, NoRequestReachesOutsideTheMounts) {
  ServeProcess server({dir()});
  const std::string targets[] = {
      "/files/../outside/secret.txt",
      "/files/%2e%2e/outside/secret.txt",
      "/files/%2E%2E/outside/secret.txt",
      "/files/.%2e/outside/secret.txt",
      "/files/%2e./outside/secret.txt",
      "/files/%252e%252e/outside/secret.txt",
      "/files/docs/%2f../../outside/secret.txt",
      "/files/docs%2f..%2f..%2foutside%2fsecret.txt",
      "/files/..\\outside\\secret.txt",
      "/files/%5c..%5coutside%5csecret.txt",
      "/files/a%00/../../outside/secret.txt",
      "/files/outside-link/secret.txt",
      "/../outside/secret.txt",
      "/files/readme.txt%00.png",
  };
  for (const std::string& target : targets) {
    HttpReply reply = server.get(target);
    EXPECT_TRUE(reply.status == 400 || reply.status == 404) << target << ": " << reply.status;
    EXPECT_EQ(reply.body.find(kSecret), std::string::npos) << target;
  }
  std::string rawNul = "GET /files/readme.txt\0/../../outside/secret.txt HTTP/1.1\r\n"
                       "Host: 127.0.0.1\r\nConnection: close\r\n\r\n";
  rawNul.replace(rawNul.find("txt") + 3, 1, std::string(1, '\0'));
  HttpReply nul = exchange(server.port(), rawNul);
  EXPECT_TRUE(nul.status == 400 || nul.status == 404) << nul.status;
  EXPECT_EQ(server.get("/files/linked/notes.txt").status, 200);
}

// A mount's files outside the tree that StartingDirectory lists are never listed, so never
// served, however the path is spelled; a starting directory at or above the mount lists it all.
TEST_F(ServeTest, OnlyTheListedTreeOfAMountIsServed) {
  tree_.write("extra/inside.txt", "extra\n");
  const std::string extraMount = "\"/files/docs/extra\" = \"" + (tree_ / "extra").string() + "\"\n";
  const struct {
    const char* start;
    const char* target;
    int status;  // 0: anything but 200
    const char* body;
  } cases[] = {
      {"/files/docs", "/files/docs/notes.txt", 200, "notes\n"},
      {"/files/docs", "/files//docs/2004/report.txt", 200, "report\n"},
      {"/files/docs", "/files/docs/extra/inside.txt", 200, "extra\n"},
      {"/files/docs", "/files/readme.txt", 404, nullptr},
      {"/files/docs", "//files/readme.txt", 404, nullptr},
      {"/files/docs", "/files//readme.txt", 404, nullptr},
      {"/files/docs", "/%66iles/readme.txt", 404, nullptr},
      {"/files/docs", "/files/docsx/../readme.txt", 0, nullptr},
      {"/files/docs", "/files/./readme.txt", 0, nullptr},
      {"/files/docs", "/files/%2e/readme.txt", 0, nullptr},
      {"/files/docs", "/files/docs/../readme.txt", 0, nullptr},
      {"/files/docs", "/files/docs/%2e%2e/readme.txt", 0, nullptr},
      {"/files/docs", "/files/docs%2f..%2freadme.txt", 0, nullptr},
      {"/files/docs", "/files/linked/notes.txt", 404, nullptr},
      {"/files/docs", "/files/", 404, nullptr},
      {"/files/docs", "/files", 404, nullptr},
      {"/files/docs", "/files/docs/", 302, nullptr},
      {"/files/docs", "/style.css", 200, nullptr},
      {"/files/docs/2004", "/files/docs/notes.txt", 404, nullptr},
      {"/files/docs/2004", "/files/docs/2004/report.txt", 200, "report\n"},
      {"/files/./docs/../docs/2004/", "/files/docs/2004/report.txt", 200, "report\n"},
      {"/files/./docs/../docs/2004/", "/files/docs/notes.txt", 404, nullptr},
      {"/", "/files/readme.txt", 200, nullptr},
      {"files", "/files/readme.txt", 200, nullptr},
      {"/files/doc", "/files/docs/notes.txt", 404, nullptr},
      {"/nope", "/files/readme.txt", 404, nullptr},
      {"/nope", "/style.css", 200, nullptr},
  };
  std::map<std::string, std::unique_ptr<ServeProcess>> servers;
  for (const auto& [start, target, status, body] : cases) {
    SCOPED_TRACE(std::string(start) + " " + target);
    auto& server = servers[start];
    if (!server) {
      const std::string name = "start" + std::to_string(servers.size()) + ".toml";
      const fs::path script =
          pageScript(name, {{"StartingDirectory", "\"" + std::string(start) + "\""}},
                     std::string_view(start) == "/files/docs" ? extraMount : "");
      server = std::make_unique<ServeProcess>(std::vector<std::string>{
          dir(), "--config", script.string()});
    }
    const HttpReply reply = server->get(target);
    if (status == 0) {
      EXPECT_NE(reply.status, 200);
    } else {
      EXPECT_EQ(reply.status, status);
    }
    if (body) {
      EXPECT_EQ(reply.body, body);
    }
    if (reply.status != 200) {
      EXPECT_EQ(reply.body.find(kReadme), std::string::npos);
    }
  }
}

// By --no-symlinks or by the page script's [host] follow-symlinks = false.
TEST_F(ServeTest, WithoutSymlinksLinksAreNeitherListedNorServed) {
  const fs::path script = pageScript("links.toml", {}, "\n[host]\nfollow-symlinks = false\n");
  const std::string ways[] = {"--no-symlinks", "--config=" + script.string()};
  for (const std::string& turnedOff : ways) {
    SCOPED_TRACE(turnedOff);
    ServeProcess server({dir(), turnedOff});
    for (std::string target : {"/files/linked/notes.txt", "/files//linked/notes.txt",
                               "/files/%6cinked/notes.txt", "/files/docs/link.txt",
                               "/files/linked/2004/report.txt"}) {
      EXPECT_EQ(server.get(target).status, 404) << target;
    }
    EXPECT_EQ(server.get("/files/docs/notes.txt").status, 200);
    EXPECT_EQ(server.get("/list.cgi").body.find("linked"), std::string::npos);
    EXPECT_EQ(server.get("/list.cgi?f=/docs").body.find("link.txt"), std::string::npos);
    EXPECT_NE(server.get("/list.cgi?f=/docs").body.find("notes.txt"), std::string::npos);
  }
}

// A listed file's scripts run in an origin of their own, unless turned off for a folder that
// holds a site; the site's own pages, which run the frameset and the toolbar, are not
// sandboxed; and the listings may be framed by this origin alone.
TEST_F(ServeTest, FilesAreSandboxedAndListingsFramedByTheirOwnOriginOnly) {
  const fs::path script = pageScript("site.toml", {}, "\n[host]\nsandbox-files = false\n");
  const struct {
    std::vector<std::string> options;
    std::string filePolicy;
  } cases[] = {
      {{dir()}, "sandbox"},
      {{dir(), "--no-sandbox"}, ""},
      {{dir(), "--config=" + script.string()}, ""},
  };
  for (const auto& [options, filePolicy] : cases) {
    SCOPED_TRACE(options.back());
    ServeProcess server(options);
    for (const char* file : {"/files/readme.txt", "/files/docs/guide.html", "/files/linked/notes.txt"}) {
      const HttpReply reply = server.get(file);
      EXPECT_EQ(reply.status, 200) << file;
      EXPECT_EQ(reply.header("Content-Security-Policy"), filePolicy) << file;
      EXPECT_EQ(reply.header("Referrer-Policy"), "") << file;
    }
    for (const char* own : {"/", "/toolbar.html", "/style.css"}) {
      EXPECT_EQ(server.get(own).header("Content-Security-Policy"), "") << own;
    }
    for (const char* listing : {"/list.cgi?f=/docs", "/list.cgi?f=/missing",
                                "/list.cgi?f=/docs&format=details", "/list.json?f=/docs",
                                "/list.json?f=/missing"}) {
      const HttpReply reply = server.get(listing);
      EXPECT_EQ(reply.header("Content-Security-Policy"), "frame-ancestors 'self'") << listing;
      EXPECT_EQ(reply.header("Referrer-Policy"), "same-origin") << listing;
    }
  }
}

// As /srv often is: the folder's own path may pass through a link, in either mode.
TEST_F(ServeTest, AFolderReachedThroughALinkIsListedAndServedInEitherMode) {
  tree_.link("dir", "dir-link");
  for (const bool follow : {true, false}) {
    SCOPED_TRACE(follow);
    std::vector<std::string> args = {(tree_ / "dir-link").string()};
    if (!follow) args.push_back("--no-symlinks");
    ServeProcess server(args);
    EXPECT_NE(server.get("/list.cgi?f=/docs").body.find("notes.txt"), std::string::npos);
    EXPECT_EQ(server.get("/files/docs/notes.txt").body, "notes\n");
  }
}

TEST_F(ServeTest, OnlyGetAndHeadAreAnswered) {
  ServeProcess server({dir()});
  for (std::string method : {"POST", "PUT", "DELETE", "OPTIONS", "PATCH"}) {
    HttpReply reply = request(server.port(), method, "/files/readme.txt");
    EXPECT_EQ(reply.status, 405) << method;
    EXPECT_EQ(reply.header("Allow"), "GET, HEAD") << method;
  }
}

TEST_F(ServeTest, ALoopbackServerRefusesForeignHostNames) {
  ServeProcess server({dir()});
  auto withHost = [&](const std::string& host) {
    return exchange(server.port(), "GET /files/readme.txt HTTP/1.1\r\nHost: " + host +
                                       "\r\nConnection: close\r\n\r\n");
  };
  std::string port = std::to_string(server.port());
  EXPECT_EQ(withHost("evil.example:" + port).status, 400);
  EXPECT_EQ(withHost("localhost:" + port).status, 200);
}

TEST_F(ServeTest, InterruptAndTerminateEndTheServerCleanly) {
  for (int signal : {SIGINT, SIGTERM}) {
    ServeProcess server({dir()});
    EXPECT_EQ(server.get("/").status, 200);
    EXPECT_EQ(server.stop(signal), 0) << strsignal(signal);
  }
}

// The reload of the service: the server goes on serving, and a later stop is still clean.
TEST_F(ServeTest, AHangupLeavesTheServerServing) {
  ServeProcess server({dir()});
  server.signal(SIGHUP);
  EXPECT_EQ(server.get("/files/readme.txt").body, kReadme);
  EXPECT_EQ(server.stop(SIGTERM), 0);
}

// Each bad start is one line on standard error and status 2, before anything is made: the
// access log file of the last case is never created.
TEST_F(ServeTest, BadStartsAreOneLineAndStatusTwo) {
  BusyPort busy;
  const std::string busyPort = std::to_string(busy.port());
  const std::string port = std::to_string(freePort());
  const std::string folder = tree_.path().string();
  tree_.write("bad.toml", "Unknown = 1\n");
  const fs::path filesScript = pageScript("files.toml", {}, filesMount());
  // A virtual directory that would take an address of the server or of the site, or that the
  // listing never shows, so that its files would be served unlisted.
  auto mounting = [&](std::string_view name, std::string_view start, std::string_view mount) {
    const fs::path script = pageScript(std::string(name) + ".toml",
                                       {{"StartingDirectory", "\"" + std::string(start) + "\""}},
                                       "\"" + std::string(mount) + "\" = \"" + dir() + "\"\n");
    return std::pair<std::vector<std::string>, std::string>{
        {dir(), "--config", script.string(), "--site", QUORVEL_SITE_DIR, "--port", port},
        script.string() + ": mounts \"" + std::string(mount) + "\", "};
  };
  const auto placed = [&](std::string_view start) {
    return "; mount the folder below StartingDirectory \"" + std::string(start) + "\"";
  };
  const std::string site = fs::path(QUORVEL_SITE_DIR).lexically_normal().string();
  const std::string unlisted = "which lies outside the listed tree, so that its files would be "
                               "served but never listed";
  const std::tuple<std::string_view, std::string_view, std::string_view, std::string> misplaced[] = {
      {"archive", "/", "/archive", "which takes the server's own address /archive"},
      {"json", "/", "/list.json/", "which takes the server's own address /list.json"},
      {"below-page", "/", "/list.cgi/old", "which takes the server's own address /list.cgi"},
      {"root", "/", "/", "which takes the site's " + site},
      {"images", "/", "/images/../images", "which takes the site's " + site + "/images"},
      {"beside", "/files", "/archive", "which takes the server's own address /archive"},
      {"outside", "/files", "/extra", unlisted},
      {"relative", "files", "/files-old", unlisted},
      {"climbing", "/files", "/files/../extra", unlisted},
  };
  const TestCertificate tls = makeCertificate(tree_.path());
  tree_.write("open/key.pem", readFile(tls.key));
  fs::permissions(tree_ / "open/key.pem", fs::perms::others_read, fs::perm_options::add);
  const std::string cert = tls.certificate.string(), key = tls.key.string();
  tree_.write("cert-as-key.pem", readFile(tls.certificate));
  fs::permissions(tree_ / "cert-as-key.pem", fs::perms::owner_read);
  tree_.folder("other");
  const std::string otherKey = makeCertificate(tree_ / "other").key.string();
  const std::string log = (tree_ / "access.log").string();

  const std::pair<std::vector<std::string>, std::string> exact[] = {
      {{dir(), "--port", busyPort},
       "cannot listen on 127.0.0.1:" + busyPort + ": Address already in use"},
      {{folder + "/no-such-folder", "--port", port},
       "cannot read the folder " + folder + "/no-such-folder: No such file or directory"},
      {{dir() + "/readme.txt", "--port", port},
       "cannot read the folder " + dir() + "/readme.txt: Not a directory"},
      {{dir(), "--config", filesScript.string(), "--port", port},
       filesScript.string() + ": mounts \"/files\", which DIR " + dir() +
           " is already; leave out one of them"},
      {{dir(), "--tls-cert", cert, "--tls-key", folder + "/open/key.pem", "--port", port},
       "the TLS key " + folder + "/open/key.pem is open to other users; chmod o-rwx it"},
      {{dir(), "--tls-cert", folder + "/none.pem", "--tls-key", key, "--port", port},
       "the TLS certificate " + folder + "/none.pem cannot be read: No such file or directory"},
      {{dir(), "--tls-cert", cert, "--tls-key", folder, "--port", port},
       "the TLS key " + folder + " is a folder, not a file"},
      {{dir(), "--tls-cert", key, "--tls-key", key, "--port", port},
       "the TLS certificate " + key + " holds no PEM certificate"},
      {{dir(), "--tls-cert", cert, "--tls-key", folder + "/cert-as-key.pem", "--port", port},
       "the TLS key " + folder +
           "/cert-as-key.pem holds no PEM private key without a passphrase"},
      {{dir(), "--tls-cert", cert, "--tls-key", otherKey, "--port", port},
       "the TLS key " + otherKey + " is not the key of the certificate"},
      {{dir(), "--access-log", folder + "/no-such-folder/access.log", "--port", port},
       "cannot open the access log " + folder +
           "/no-such-folder/access.log: No such file or directory"},
      {{dir(), "--verbose"}, "unknown option \"--verbose\" (quorvel --help tells more)"},
      {{dir(), "--port"}, "--port needs a value (quorvel --help tells more)"},
      {{dir(), "--port", "8\r\n0"},
       "--port needs a number from 1 to 65535, not \"8\\x0d\\x0a0\" (quorvel --help tells more)"},
      {{dir(), "--port", "http"},
       "--port needs a number from 1 to 65535, not \"http\" (quorvel --help tells more)"},
      {{dir(), "--tls-cert", cert, "--port", port},
       "--tls-cert needs --tls-key too (quorvel --help tells more)"},
      {{dir(), "--allow-host", "files.test:443", "--access-log", log},
       "--allow-host needs a host name without a port, not \"files.test:443\" (quorvel --help "
       "tells more)"},
  };
  std::vector<std::pair<std::vector<std::string>, std::string>> cases(std::begin(exact),
                                                                      std::end(exact));
  for (const auto& [name, start, mount, why] : misplaced) {
    auto [args, line] = mounting(name, start, mount);
    cases.push_back({args, line + why + placed(start)});
  }
  for (const auto& [args, line] : cases) {
    ServeExit exit = runServeToExit(args);
    EXPECT_EQ(exit.exitStatus, 2) << testing::PrintToString(args);
    EXPECT_EQ(exit.errors, "quorvel: " + line + "\n");
  }
  // The page script's own texts are its loader's.
  const std::vector<std::string> scripts[] = {
      {dir(), "--config", (tree_ / "bad.toml").string(), "--port", port},
      {dir(), "--config", (tree_ / "no-such.toml").string(), "--port", port},
  };
  for (const auto& args : scripts) {
    ServeExit exit = runServeToExit(args);
    EXPECT_EQ(exit.exitStatus, 2) << testing::PrintToString(args);
    EXPECT_EQ(std::count(exit.errors.begin(), exit.errors.end(), '\n'), 1) << exit.errors;
    EXPECT_TRUE(exit.errors.ends_with("\n")) << exit.errors;
  }
  EXPECT_FALSE(fs::exists(log));
}

// Without DIR the page script's "/files" is listed and served.
TEST_F(ServeTest, APageScriptWithoutDirNamesTheListedFolder) {
  const fs::path script = pageScript("files.toml", {}, filesMount());
  ServeProcess server({"--config", script.string()});
  EXPECT_NE(server.get("/list.cgi?f=/docs").body.find(" notes.txt</a>"), std::string::npos);
  EXPECT_EQ(server.get("/files/readme.txt").body, kReadme);
  EXPECT_NE(server.errors().find("quorvel: listing " + dir() + " (Ctrl-C stops)\n"),
            std::string::npos);
}

TEST_F(ServeTest, VersionInBothSpellings) {
  for (std::string option : {"--version", "-V"}) {
    const ProgramRun run = runProgram({QUORVEL_SERVE_BINARY, option}, {});
    EXPECT_EQ(run.exitStatus, 0) << option;
    EXPECT_EQ(run.output, "quorvel " QUORVEL_VERSION "\n") << option;
  }
}

// The options named by a text: each "--name" that follows a backquote or begins a line's
// description.
std::set<std::string> optionsNamed(const std::string& text, const std::regex& pattern) {
  std::set<std::string> options;
  for (auto match = std::sregex_iterator(text.begin(), text.end(), pattern);
       match != std::sregex_iterator(); ++match) {
    options.insert((*match)[1]);
  }
  return options;
}

// The README's table of settings and serve --help name the same options.
TEST_F(ServeTest, HelpListsEveryOptionOfTheReadmeTable) {
  const ProgramRun help = runProgram({QUORVEL_SERVE_BINARY, "serve", "--help"}, {});
  EXPECT_EQ(help.exitStatus, 0);
  const std::set<std::string> helped =
      optionsNamed(help.output, std::regex(R"(\n  (--[a-z-]+))"));
  const std::set<std::string> documented =
      optionsNamed(readFile(QUORVEL_README), std::regex(R"(\n\| `(--[a-z-]+))"));
  EXPECT_GT(helped.size(), 10u);
  EXPECT_EQ(helped, documented);
}

// The server's own settings come first and a page script's after them: the last one wins,
// for the listing and for what the server serves.
TEST_F(ServeTest, APageScriptOverridesTheServersOwnSettings) {
  const Settings settings = {{"FramesetFilename", "\"toolbar.html\""}, {"PageTitle", "\"Mine\""}};
  ServeProcess server({dir(), "--config", pageScript("serve.toml", settings, "").string()});
  HttpReply frameset = server.get("/");
  EXPECT_EQ(frameset.status, 200);
  EXPECT_EQ(frameset.body, readFile(fs::path(QUORVEL_SITE_DIR) / "toolbar.html"));
  EXPECT_NE(server.get("/list.cgi").body.find("\r\n<title>Mine</title>\r\n"), std::string::npos);
}

TEST_F(ServeTest, EachHidingSettingAloneHidesItsOwnKindOnly) {
  const std::string env = "KEY=value\n", draft = "draft\n";
  tree_.write("dir/.env", env);
  tree_.write("dir/.drafts/x.txt", draft);
  const std::string missing = "404 Not Found\n";
  const struct {
    const char* setting;
    std::string envBody, draftBody;
  } cases[] = {
      {"HideHiddenSystemFiles", missing, draft},
      {"HideHiddenFolders", env, missing},
  };
  for (const auto& [setting, envBody, draftBody] : cases) {
    SCOPED_TRACE(setting);
    const fs::path script = pageScript(std::string(setting) + ".toml", {{setting, "true"}}, "");
    ServeProcess server({dir(), "--show-hidden", "--config", script.string()});
    EXPECT_EQ(server.get("/files/.env").body, envBody);
    EXPECT_EQ(server.get("/files/.drafts/x.txt").body, draftBody);
  }
}

// Every byte as %XX, as a client may spell a path.
std::string everyBytePercentEncoded(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) out += {'%', kHex[c >> 4], kHex[c & 15]};
  return out;
}

TEST_F(ServeTest, AFolderUrlOpensTheFramesetOnThatFolder) {
  fs::create_directory(fs::path(dir()) / "trailing.");
  ServeProcess showing({dir(), "--show-hidden"});
  const struct {
    const char* target;
    const char* location;
  } redirected[] = {
      {"/files/docs/2004/", "/?f=/docs/2004"}, {"/files/docs/2004", "/?f=/docs/2004"},
      {"/files//docs//2004//", "/?f=/docs/2004"}, {"/files/docs/.drafts/", "/?f=/docs/.drafts"},
      {"/files/", "/"}, {"/files", "/"},
  };
  for (const auto& [target, location] : redirected) {
    HttpReply reply = showing.get(target);
    EXPECT_EQ(reply.status, 302) << target;
    EXPECT_EQ(reply.header("Location"), location) << target;
  }
  // The listing refuses these by its traversal rule, shown or not.
  for (const char* target : {"/files/trailing./", "/files/.private/"}) {
    EXPECT_EQ(showing.get(target).status, 404) << target;
  }

  // Only folders that the listing shows: not a file, a missing or hidden folder, a folder
  // of the site or one that a link leads out to.
  ServeProcess server({dir()});
  const HttpReply missing = server.get("/files/no-such-folder/");
  EXPECT_EQ(missing.status, 404);
  for (const char* target : {"/files/docs/notes.txt/", "/files/docs/notes.txt//",
                             "/files/docs/.drafts/", "/files/.private", "/images/",
                             "/files/outside-link/"}) {
    HttpReply reply = server.get(target);
    EXPECT_EQ(reply.status, 404) << target;
    EXPECT_EQ(reply.body, missing.body) << target;
  }
  EXPECT_EQ(server.get("/files/docs/notes.txt").body, "notes\n");
}

// Whatever a folder's name holds, its URL leads to the listing of that very folder: each
// folder here holds a file numbered for it, which only its own listing shows.
TEST_F(ServeTest, AFolderUrlIsEncodedForEveryNameTheListingOpens) {
  const std::vector<std::string> names = {
      "a b", "a&b=c", "a+b", "100%", "50%2f", "%41", "#hash", "semi;colon", "quote'd",
      "[brackets]", "~tilde", "caf\xC3\xA9", "latin \xE9", "tab\tname", "plain"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    tree_.write("dir/odd/" + names[i] + "/file" + std::to_string(i) + ".txt", "x\n");
  }
  ServeProcess server({dir()});
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE("folder: " + names[i]);
    HttpReply reply = server.get("/files/odd/" + everyBytePercentEncoded(names[i]) + "/");
    ASSERT_EQ(reply.status, 302);
    const std::string location = reply.header("Location");
    ASSERT_TRUE(location.starts_with("/?f=/odd/")) << location;
    const std::string query = location.substr(2);
    EXPECT_EQ(query.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                      "0123456789-._~/%=", 0),
              std::string::npos) << location;
    const std::string listing = server.get("/list.cgi?" + query).body;
    for (std::size_t j = 0; j < names.size(); ++j) {
      const std::string file = "file" + std::to_string(j) + ".txt";
      EXPECT_EQ(listing.find(" " + file + "</a>") != std::string::npos, i == j) << file;
    }
  }
}

// A reply as it came: its status line, its header lines with the names in lower case and the
// date left out (it may tick between two requests), and the bytes after the blank line.
struct RawReply {
  std::string statusLine;
  std::vector<std::string> headerLines;
  std::string afterHeader;
};

RawReply splitReply(const std::string& raw) {
  RawReply reply;
  const std::size_t end = raw.find("\r\n\r\n");
  if (end == std::string::npos) {
    ADD_FAILURE() << "no whole header: " << raw;
    return reply;
  }
  reply.afterHeader = raw.substr(end + 4);
  reply.statusLine = raw.substr(0, raw.find("\r\n"));
  for (std::size_t start = reply.statusLine.size() + 2; start < end + 2;) {
    const std::size_t next = raw.find("\r\n", start);
    std::string line = raw.substr(start, next - start);
    const std::size_t colon = line.find(':');
    std::transform(line.begin(), line.begin() + colon, line.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (!line.starts_with("date:")) reply.headerLines.push_back(line);
    start = next + 2;
  }
  return reply;
}

// HEAD answers with the status line and header lines of GET, and nothing after them.
void expectHeadAsGet(int port, std::string_view target, std::string_view statusLine) {
  SCOPED_TRACE(target);
  const RawReply get = splitReply(rawExchange(port, requestText(port, "GET", target)));
  const RawReply head = splitReply(rawExchange(port, requestText(port, "HEAD", target)));
  EXPECT_EQ(get.statusLine, statusLine);
  EXPECT_EQ(head.statusLine, statusLine);
  EXPECT_EQ(head.headerLines, get.headerLines);
  const std::string length = "content-length: " + std::to_string(get.afterHeader.size());
  EXPECT_NE(std::find(get.headerLines.begin(), get.headerLines.end(), length),
            get.headerLines.end());
  EXPECT_EQ(head.afterHeader, "");
}

TEST_F(ServeTest, HeadAnswersCarryNothingAfterTheHeader) {
  ServeProcess server({dir()});
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/list.cgi", "HTTP/1.1 200 OK"},
      {"/list.cgi?f=/docs&tvm=1", "HTTP/1.1 200 OK"},
      {"/list.cgi?tvm=x", "HTTP/1.1 400 Bad Request"},
      {"/list.cgi?l=+", "HTTP/1.1 500 Internal Server Error"},
      {"/files/readme.txt", "HTTP/1.1 200 OK"},
      {"/files/no-such-file.txt", "HTTP/1.1 404 Not Found"},
      {"/files/%2e%2e/outside/secret.txt", "HTTP/1.1 400 Bad Request"},
  };
  for (const auto& [target, statusLine] : cases) expectHeadAsGet(server.port(), target, statusLine);
}

// A page of many writes, made, then kept and sent from the page cache: whole either way.
TEST_F(ServeTest, ALargeListingComesWholeWhenMadeAndWhenKept) {
  for (int i = 0; i < 5000; ++i) tree_.write("dir/large/file " + std::to_string(i) + ".txt", "");
  ServeProcess server({dir()});
  fs::path script = pageScript("cgi/list.cgi", kDefaultSettings, filesMount());
  expectSamePages(server, script, {"f=/large", "f=/large&tvm=1"}, 2);
  ASSERT_GT(server.get("/list.cgi?f=/large").body.size(), 1u << 20);
  expectHeadAsGet(server.port(), "/list.cgi?f=/large", "HTTP/1.1 200 OK");
}

// Pages and JSON listings in the coding asked for, each with a tag of its own, 304 for the tag
// held (GET and HEAD alike) until the folder changes; files are sent as they are.
TEST_F(ServeTest, ListingsComeCodedAndRevalidatedFilesAsTheyAre) {
  ServeProcess server({dir()});
  fs::path script = pageScript("cgi/list.cgi", kDefaultSettings, filesMount());
  for (const std::string target : {"/list.cgi?f=/docs", "/list.json?f=/docs"}) {
    SCOPED_TRACE(target);
    const std::string plain = server.get(target).body;
    if (target.starts_with("/list.cgi")) {
      EXPECT_EQ(plain, cgiPage(script, "f=/docs").body);
    }
    std::set<std::string> tags;
    for (const std::string coding : {"", "gzip", "br"}) {
      SCOPED_TRACE(coding);
      const std::string accept =
          "Accept-Encoding: " + (coding.empty() ? std::string("identity") : coding) + "\r\n";
      const HttpReply reply = server.get(target, accept);
      EXPECT_EQ(reply.status, 200);
      EXPECT_EQ(reply.header("Content-Encoding"), coding);
      EXPECT_EQ(reply.header("Vary"), "accept-encoding");
      EXPECT_EQ(reply.header("Cache-Control"), "no-cache");
      EXPECT_EQ(decodedBody(reply.body, coding), plain);
      const std::string tag = reply.header("ETag");
      tags.insert(tag);
      for (const std::string_view method : {"GET", "HEAD"}) {
        const HttpReply held =
            request(server.port(), method, target, accept + "If-None-Match: " + tag + "\r\n");
        EXPECT_EQ(held.status, 304) << method;
        EXPECT_EQ(held.header("ETag"), tag);
        EXPECT_EQ(held.header("Vary"), "accept-encoding");
        EXPECT_EQ(held.body, "");
      }
    }
    EXPECT_EQ(tags.size(), 3u);
    tree_.write("dir/docs/new " + std::to_string(tags.size()) + target.substr(6, 4) + ".txt", "");
    const HttpReply changed = server.get(target, "If-None-Match: " + *tags.begin() + "\r\n");
    EXPECT_EQ(changed.status, 200);
    EXPECT_EQ(tags.count(changed.header("ETag")), 0u);
  }
  const HttpReply file = server.get("/files/readme.txt", "Accept-Encoding: gzip, br\r\n");
  EXPECT_EQ(file.body, kReadme);
  EXPECT_EQ(file.header("Content-Encoding"), "");
  const HttpReply part =
      server.get("/files/readme.txt", "Accept-Encoding: gzip\r\nRange: bytes=5-14\r\n");
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, kReadme.substr(5, 10));
}

// --page-max-age lets caches keep listings, 304s included; files are still revalidated.
TEST_F(ServeTest, APageMaxAgeLetsCachesKeepListings) {
  ServeProcess server({dir(), "--page-max-age", "30"});
  for (const std::string target : {"/list.cgi?f=/docs", "/list.json?f=/docs"}) {
    const HttpReply page = server.get(target);
    EXPECT_EQ(page.header("Cache-Control"), "max-age=30") << target;
    const HttpReply held = server.get(target, "If-None-Match: " + page.header("ETag") + "\r\n");
    EXPECT_EQ(held.status, 304) << target;
    EXPECT_EQ(held.header("Cache-Control"), "max-age=30") << target;
  }
  EXPECT_EQ(server.get("/files/readme.txt").header("Cache-Control"), "no-cache");
  EXPECT_EQ(server.get("/list.json?f=/nowhere").header("Cache-Control"), "no-cache");
}

// The server with the shim preloaded, and the shim's variables.
std::vector<std::string> preloaded(const char* shim, std::vector<std::string> variables = {}) {
  const char* sanitizer = std::getenv("ASAN_OPTIONS");
  // The shim comes before AddressSanitizer's runtime among the libraries loaded.
  variables.push_back("LD_PRELOAD=" + std::string(shim));
  variables.push_back("ASAN_OPTIONS=" + std::string(sanitizer ? sanitizer : "") +
                      ":verify_asan_link_order=0");
  return variables;
}

// The server with a library beneath the listing that throws while it lists a folder.
std::vector<std::string> faultShimEnvironment() { return preloaded(QUORVEL_FAULT_SHIM); }

// The server's error lines other than those of its start and its stop.
std::vector<std::string> requestErrors(ServeProcess& server) {
  EXPECT_EQ(server.stop(SIGTERM), 0);
  std::vector<std::string> errors = linesOf(server.errors());
  std::erase_if(errors, [](const std::string& line) {
    return isStartLine(line) || line.starts_with("quorvel: stopped");
  });
  return errors;
}

constexpr std::string_view kRefusedLine =
    "quorvel: openat2 is refused here (Function not implemented): names below each folder are "
    "looked up one at a time with openat\n";

TEST_F(ServeTest, AnExceptionOfAnyKindInsideAPageIsA500AndALogLine) {
  tree_.write("dir/std/a.fault-std", "");
  tree_.write("dir/other/a.fault-other", "");
  ServeProcess server({dir()}, faultShimEnvironment());
  const std::pair<std::string, std::string> faults[] = {
      {"/list.cgi?f=/std", "injected fault"},
      {"/list.cgi?f=/other", "an exception of unknown type"},
  };
  std::vector<std::string> logged;
  for (const auto& [target, what] : faults) {
    HttpReply reply = server.get(target);
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.header("Content-Type"), "text/plain; charset=US-ASCII");
    EXPECT_EQ(reply.body, "500 Internal Server Error\n");
    expectHeadAsGet(server.port(), target, "HTTP/1.1 500 Internal Server Error");
    for (const char* method : {"GET", "GET", "HEAD"}) {
      logged.push_back("quorvel: " + std::string(method) + " " + target + " HTTP/1.1: " + what);
    }
  }
  EXPECT_EQ(server.get("/list.cgi").status, 200);
  EXPECT_EQ(requestErrors(server), logged);
}

// Where a sandbox refuses openat2, names are looked up one at a time: the same pages, the
// same files, the same refusals, and a line at start that says so.
TEST_F(ServeTest, WhereOpenat2IsRefusedTheSameIsListedAndServed) {
  tree_.link(dir() + "/docs/notes.txt", "dir/absolute-link.txt");
  tree_.link((tree_ / "outside" / "secret.txt").string(), "dir/absolute-out.txt");
  ServeProcess plain({dir()});
  ServeProcess refused({dir()}, preloaded(QUORVEL_LOOKUP_FAULT,
                                          {"QUORVEL_FAULT_OPENAT2=" + std::to_string(ENOSYS)}));
  EXPECT_NE(refused.errors().find(kRefusedLine), std::string::npos) << refused.errors();
  const struct {
    const char* target;
    int status;
  } cases[] = {
      {"/list.cgi", 200}, {"/list.cgi?f=/docs", 200}, {"/list.cgi?f=/linked", 200},
      {"/list.cgi?f=/outside-link", 200},  // the listing's own "Directory not found." page
      {"/list.json?f=/docs", 200}, {"/list.json?f=/outside-link", 404},
      {"/files/readme.txt", 200}, {"/files/docs/link.txt", 200}, {"/files/linked/notes.txt", 200},
      {"/files/absolute-link.txt", 200}, {"/files/absolute-out.txt", 404},
      {"/files/outside-link/secret.txt", 404}, {"/files/.secret.txt", 404},
      {"/files/docs/", 302}, {"/archive?f=/docs&format=tar", 200},
  };
  for (const auto& [target, status] : cases) {
    SCOPED_TRACE(target);
    const HttpReply expected = plain.get(target), reply = refused.get(target);
    EXPECT_EQ(expected.status, status);
    EXPECT_EQ(reply.status, status);
    EXPECT_EQ(reply.body, expected.body);
  }
  EXPECT_EQ(requestErrors(refused), std::vector<std::string>{});
}

// A failure of the disk on the way to a name is no missing name: every answer through it is a
// 500 with a log line, whether openat2 looks the names up or openat one at a time.
TEST_F(ServeTest, AFailureOfTheDiskOnTheWayToANameIsA500AndALogLine) {
  tree_.write("dir/broken/a.txt", "a\n");
  const std::string broken = dir() + "/broken";
  const struct {
    const char* target;
    int status;
    std::string path;  // named by the log line; "" for none
  } cases[] = {
      {"/list.cgi?f=/broken", 500, broken},
      {"/list.json?f=/broken", 500, broken},
      {"/files/broken/a.txt", 500, broken + "/a.txt"},
      {"/files/broken/", 500, broken},
      {"/archive?f=/broken&format=tar", 500, broken},
      {"/list.cgi", 200, ""},
      {"/files/readme.txt", 200, ""},
  };
  for (const bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "openat2 refused" : "openat2");
    std::vector<std::string> faults = {"QUORVEL_FAULT_EIO_NAME=broken"};
    if (refused) faults.push_back("QUORVEL_FAULT_OPENAT2=" + std::to_string(ENOSYS));
    ServeProcess server({dir()}, preloaded(QUORVEL_LOOKUP_FAULT, faults));
    std::vector<std::string> logged;
    for (const auto& [target, status, path] : cases) {
      SCOPED_TRACE(target);
      const HttpReply reply = server.get(target);
      EXPECT_EQ(reply.status, status);
      EXPECT_EQ(reply.body.find(dir()), std::string::npos) << reply.body;
      if (!path.empty()) {
        logged.push_back("quorvel: GET " + std::string(target) + " HTTP/1.1: cannot reach '" +
                         path + "': Input/output error");
      }
    }
    EXPECT_EQ(requestErrors(server), logged);
  }
}

}  // namespace
}  // namespace quorvel::test
