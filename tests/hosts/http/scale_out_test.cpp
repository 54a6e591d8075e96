// Three `quorvel serve` on one shared folder behind Debian's HAProxy, Debian's Varnish in front
// of it, as listings are scaled beyond one process: the cache revalidates every page with its
// entity tag, so a change to the folder shows through every instance and through the cache.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "http_harness.h"
#include "peer_server.h"

namespace quorvel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Balanced in turn over the instances.
std::vector<std::string> haproxyCommand(const fs::path& work, int port,
                                        const std::vector<int>& instances) {
  std::ofstream config(work / "haproxy.cfg");
  config << "global\n  maxconn 256\n"
         << "defaults\n  mode http\n  timeout connect 10s\n  timeout client 60s\n"
         << "  timeout server 60s\n"
         << "frontend front\n  bind 127.0.0.1:" << port << "\n  default_backend instances\n"
         << "backend instances\n  balance roundrobin\n";
  for (std::size_t i = 0; i < instances.size(); ++i) {
    config << "  server quorvel" << i << " 127.0.0.1:" << instances[i] << "\n";
  }
  return {HAPROXY_PROGRAM, "-db", "-f", (work / "haproxy.cfg").string()};
}

// Pages keep their no-cache: each is fresh for a millisecond, then kept for an hour to be
// revalidated by its entity tag, so that the balancer answers 304 and the cache sends its copy.
std::vector<std::string> varnishCommand(const fs::path& work, int port, int balancer) {
  std::ofstream(work / "quorvel.vcl")
      << "vcl 4.1;\n"
      << "backend balancer { .host = \"127.0.0.1\"; .port = \"" << balancer << "\"; }\n"
      << "sub vcl_backend_response {\n"
      << "  set beresp.ttl = 0.001s;\n  set beresp.grace = 0s;\n  set beresp.keep = 1h;\n"
      << "  return (deliver);\n}\n";
  return {VARNISHD_PROGRAM, "-F", "-j", "none", "-n", (work / "varnish").string(),
          "-a", "127.0.0.1:" + std::to_string(port), "-f", (work / "quorvel.vcl").string(),
          "-s", "malloc,32m"};
}

// Asks again until the answer holds, for as long as a busy machine takes; fails after a minute.
void await(const std::function<bool()>& holds, const std::string& what) {
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!holds()) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "never: " << what;
      return;
    }
    std::this_thread::sleep_for(10ms);
  }
}

bool lists(const HttpReply& reply, std::string_view name) {
  return reply.status == 200 && reply.body.find(name) != std::string::npos;
}

class ScaleOutTest : public testing::Test {
 protected:
  TempFolder tree_, work_;
};

TEST_F(ScaleOutTest, AChangeShowsThroughEveryInstanceAndThroughTheCache) {
  tree_.write("dir/docs/a.txt", "a\n");
  const std::string dir = (tree_ / "dir").string();
  ServeProcess first({dir}), second({dir}), third({dir});
  const std::vector<const ServeProcess*> instances = {&first, &second, &third};
  PeerServer balancer(
      [&](int port) {
        return haproxyCommand(work_.path(), port, {first.port(), second.port(), third.port()});
      },
      work_ / "haproxy.log");
  PeerServer cache([&](int port) { return varnishCommand(work_.path(), port, balancer.port()); },
                   work_ / "varnish.log");
  auto throughCache = [&] {
    return exchange(cache.port(), "GET /list.cgi?f=/docs HTTP/1.1\r\nHost: localhost\r\n"
                                  "Accept-Encoding: gzip\r\nConnection: close\r\n\r\n");
  };
  auto revalidated = [&] {
    for (const ServeProcess* instance : instances) {
      if (instance->output().find("\"GET /list.cgi?f=/docs HTTP/1.1\" 304 ") != std::string::npos) {
        return true;
      }
    }
    return false;
  };

  // Every instance makes the same page with the same tag: any of them revalidates the cache's.
  const HttpReply page = first.get("/list.cgi?f=/docs", "Accept-Encoding: gzip\r\n");
  for (const ServeProcess* instance : instances) {
    const HttpReply same = instance->get("/list.cgi?f=/docs", "Accept-Encoding: gzip\r\n");
    EXPECT_EQ(same.body, page.body);
    EXPECT_EQ(same.header("ETag"), page.header("ETag"));
  }
  const HttpReply cached = throughCache();
  EXPECT_EQ(cached.status, 200);
  EXPECT_EQ(cached.body, page.body);
  await([&] { return throughCache().body == page.body && revalidated(); },
        "an instance answers the cache's revalidation with 304");

  tree_.write("dir/docs/new.txt", "");
  for (const ServeProcess* instance : instances) {
    await([&] { return lists(instance->get("/list.cgi?f=/docs"), "new.txt"); },
          "the instance on port " + std::to_string(instance->port()) + " lists new.txt");
  }
  await([&] { return lists(exchange(cache.port(), "GET /list.cgi?f=/docs HTTP/1.1\r\n"
                                                  "Host: localhost\r\nConnection: close\r\n\r\n"),
                           "new.txt"); },
        "the cache's page lists new.txt");
}

}  // namespace
}  // namespace quorvel::test
