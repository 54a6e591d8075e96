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

// nginx in the foreground, one process, everything it writes kept in `work`.
std::vector<std::string> nginxCommand(const fs::path& work, int port, int servePort) {
  const fs::path site = work / "quorvel.conf";
  std::ofstream(site) << exampleFor(port, servePort);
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
  PeerServer nginx([&](int port) { return nginxCommand(work_.path(), port, server.port()); },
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
  PeerServer nginx([&](int port) { return nginxCommand(work_.path(), port, server.port()); },
                   work_ / "error.log");
  EXPECT_EQ(throughNginx(nginx, "/files/readme.txt").status, 400);
  EXPECT_EQ(server.get("/files/readme.txt").status, 200);
}

}  // namespace
}  // namespace quorvel::test
