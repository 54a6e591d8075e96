// `quorvel serve` behind Debian's nginx, configured by the example of the README: the pages and
// files through the proxy are those that the server answers directly.
#include <gtest/gtest.h>

#include <fstream>

#include "http_harness.h"
#include "peer_server.h"

namespace quorvel::test {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kProxiedName = "files.test";

// The example with the test's ports and name: the text of the README, and nothing else.
std::string exampleFor(int nginxPort, int servePort) {
  return edited(readFile(NGINX_PROXY_EXAMPLE),
                {{"listen 80;", "listen 127.0.0.1:" + std::to_string(nginxPort) + ";"},
                 {"127.0.0.1:8080", "127.0.0.1:" + std::to_string(servePort)},
                 {"files.example.org", std::string(kProxiedName)}});
}

// The server mounted on a sub-path, as the README gives it.
std::string subPathFor(int nginxPort, int servePort) {
  return "server {\n    listen 127.0.0.1:" + std::to_string(nginxPort) +
         ";\n    location /quorvel/ { proxy_pass http://127.0.0.1:" + std::to_string(servePort) +
         "; }\n}\n";
}

// nginx in the foreground, one process, everything it writes kept in `work`, with the server
// block given.
std::vector<std::string> nginxCommand(const fs::path& work, const std::string& server) {
  const fs::path site = work / "quorvel.conf";
  std::ofstream(site) << server;
  const std::string w = work.string();
  std::ofstream(work / "nginx.conf")
      << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
      << "pid " << w << "/nginx.pid;\nerror_log " << w << "/error.log;\n"
      << "events { worker_connections 64; }\n"
      << "http {\n  access_log off;\n"
      << "  client_body_temp_path " << w << "/client_body;\n"
      << "  proxy_temp_path " << w << "/proxy;\n"
      << "  fastcgi_temp_path " << w << "/fastcgi;\n"
      << "  uwsgi_temp_path " << w << "/uwsgi;\n"
      << "  scgi_temp_path " << w << "/scgi;\n"
      << "  include " << site.string() << ";\n}\n";
  return {NGINX_PROGRAM, "-p", w, "-e", w + "/error.log", "-c", (work / "nginx.conf").string()};
}

class NginxProxyTest : public testing::Test {
 protected:
  void SetUp() override {
    tree_.write("dir/readme.txt", "read me\n");
    tree_.write("dir/docs/notes.txt", "notes\n");
  }

  HttpReply throughNginx(const PeerServer& nginx, const std::string& target) const {
    return test::exchange(nginx.port(), "GET " + target + " HTTP/1.1\r\nHost: " +
                                      std::string(kProxiedName) + "\r\nConnection: close\r\n\r\n");
  }

  std::string dir() const { return (tree_ / "dir").string(); }

  TempFolder tree_, work_;
};

TEST_F(NginxProxyTest, TheFramesetAPageAndAFileComeThroughTheProxy) {
  ServeProcess server({dir(), "--allow-host", std::string(kProxiedName)});
  PeerServer nginx(
      [&](int port) { return nginxCommand(work_.path(), exampleFor(port, server.port())); },
      work_ / "error.log");
  for (std::string target : {"/", "/list.cgi?f=/docs", "/files/docs/notes.txt"}) {
    SCOPED_TRACE(target);
    const HttpReply proxied = throughNginx(nginx, target), direct = server.get(target);
    EXPECT_EQ(proxied.status, 200);
    EXPECT_EQ(proxied.header("Content-Type"), direct.header("Content-Type"));
    EXPECT_EQ(proxied.body, direct.body);
  }
  EXPECT_NE(throughNginx(nginx, "/list.cgi?f=/docs").body.find("notes.txt"), std::string::npos);
}

// The name the proxy passes on is foreign to a loopback server until it is allowed.
TEST_F(NginxProxyTest, WithoutAllowHostTheProxiedNameIsRefused) {
  ServeProcess server({dir()});
  PeerServer nginx(
      [&](int port) { return nginxCommand(work_.path(), exampleFor(port, server.port())); },
      work_ / "error.log");
  EXPECT_EQ(throughNginx(nginx, "/files/readme.txt").status, 400);
  EXPECT_EQ(server.get("/files/readme.txt").status, 200);
}

// Mounted on /quorvel/ with --base-path: every address the pages, the JSON listing and the
// redirects give leads through the proxy; nothing is answered outside the prefix.
TEST_F(NginxProxyTest, BelowABasePathEveryLinkLeadsThroughTheProxy) {
  ServeProcess server({dir(), "--base-path", "/quorvel"});
  PeerServer nginx(
      [&](int port) { return nginxCommand(work_.path(), subPathFor(port, server.port())); },
      work_ / "error.log");
  auto get = [&](const std::string& target) {
    return test::exchange(nginx.port(), "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                        "Connection: close\r\n\r\n");
  };
  for (std::string target : {"/quorvel/", "/quorvel/toolbar.html", "/quorvel/images/back.gif",
                             "/quorvel/list.cgi?f=/docs"}) {
    SCOPED_TRACE(target);
    const HttpReply proxied = get(target), direct = server.get(target);
    EXPECT_EQ(proxied.status, 200);
    EXPECT_EQ(proxied.body, direct.body);
  }
  const std::string link = "href=\"/quorvel/files/docs/notes.txt\"";
  EXPECT_NE(get("/quorvel/list.cgi?f=/docs").body.find(link), std::string::npos);
  EXPECT_NE(get("/quorvel/list.json?f=/docs").body.find("\"href\":\"/quorvel/files/docs/notes.txt\""),
            std::string::npos);
  EXPECT_EQ(get("/quorvel/files/docs/notes.txt").body, "notes\n");
  const HttpReply folder = get("/quorvel/files/docs/");
  EXPECT_EQ(folder.status, 302);
  EXPECT_EQ(folder.header("Location"), "/quorvel/?f=/docs");
  const HttpReply archive = get("/quorvel/archive?f=/docs&format=tar");
  EXPECT_EQ(archive.status, 200);
  EXPECT_EQ(archive.header("Content-Type"), "application/x-tar");
  EXPECT_NE(archive.body.find("notes\n"), std::string::npos);

  const HttpReply bare = server.get("/quorvel?f=/docs");
  EXPECT_EQ(bare.status, 308);
  EXPECT_EQ(bare.header("Location"), "/quorvel/?f=/docs");
  for (std::string target : {"/", "/list.cgi", "/files/readme.txt", "/quorvelx/", "/index.html"}) {
    EXPECT_EQ(server.get(target).status, 404) << target;
  }
}

}  // namespace
}  // namespace quorvel::test
