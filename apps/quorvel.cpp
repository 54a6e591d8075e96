// quorvel: the listing as a web site of its own.
//   quorvel serve [DIR] [OPTION]...   (quorvel serve --help lists the options)
//   quorvel --help | --version | -V
#include <signal.h>
#include <sys/resource.h>
#include <systemd/sd-daemon.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "core/errors.h"
#include "core/version.h"
#include "hosts/http/access_log.h"
#include "hosts/http/http_server.h"
#include "hosts/http/listener.h"
#include "hosts/http/passwords.h"
#include "hosts/http/serve_options.h"
#include "hosts/http/request_checks.h"
#include "hosts/http/serve_site.h"
#include "hosts/http/tls_context.h"
#include "hosts/posix/reachability.h"
#include "hosts/script/page_script.h"

namespace {

namespace fs = std::filesystem;
using namespace quorvel;

constexpr int kFailure = 2;
// How long the requests under way at a stop may take to finish.
constexpr std::chrono::seconds kGrace{10};

// A folder the server cannot open; the message goes to the operator, never to a client.
struct FolderError : Error {
  using Error::Error;
};

void requireReadableFolder(const fs::path& folder) {
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  if (error) throw FolderError("cannot read the folder " + folder.string() + ": " + error.message());
}

// Blocked before the server starts its threads, so that only sigwait sees them: SIGINT and
// SIGTERM stop the server, SIGHUP reopens its access log and reads its password file, TLS
// certificate and key again. A client that goes away while it is answered is an error of that
// write, never the end of the server.
sigset_t serverSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&signals, signal);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  signal(SIGPIPE, SIG_IGN);
  return signals;
}

// A URL a browser can open; a wildcard address is reached through its loopback.
std::string url(std::string_view scheme, const std::string& address, int port) {
  const std::string host = address == "0.0.0.0" ? "127.0.0.1" : address == "::" ? "::1" : address;
  std::string text = std::string(scheme) + "://" + urlHost(host) + ":" + std::to_string(port) + "/";
  return host == address ? text : text + " (and every other address of this machine)";
}

// One line for each address, as a user can paste it.
void announce(ServerLog& log, const HttpServer& server, const ServeOptions& options) {
  const bool tls = options.tlsCert.has_value();
  for (const std::string& address : server.addresses()) {
    log.error("answering on " + url(tls ? "https" : "http", address, options.port));
    if (tls && options.tlsRedirectPort != 0) {
      log.error("redirecting to HTTPS from " + url("http", address, options.tlsRedirectPort));
    }
  }
}

void setUpAccessLog(ServerLog& log, const ServeOptions& options) {
  if (!options.accessLogOn) {
    log.writeNoAccess();
  } else if (options.accessLog) {
    log.writeAccessTo(*options.accessLog);
  }
}

std::string stopLine(const HttpServer::StopReport& report) {
  if (!report.allFinished) {
    return "stopped after " + std::to_string(kGrace.count()) +
           " s; the requests still under way were cut off";
  }
  if (report.underWay == 0) return "stopped; no request was under way";
  return "stopped; the " + std::to_string(report.underWay) +
         (report.underWay == 1 ? " request" : " requests") + " under way finished";
}

// Each event loop holds a few descriptors of its own (its epoll and its wake-up pipes), and
// the server a few more; a limit below them would fail while the loops are made.
constexpr rlim_t kDescriptorsOfTheServer = 16;
constexpr rlim_t kDescriptorsOfALoop = 8;

// Each connection, each folder a download walks and each file sent holds a descriptor; the
// soft limit a service starts with (often 1024) is far below what the hard limit allows.
void raiseDescriptorLimit(int loops) {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  if (limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);  // on failure the server runs with the limit it had
    ::getrlimit(RLIMIT_NOFILE, &limit);
  }
  const rlim_t needed = kDescriptorsOfTheServer + kDescriptorsOfALoop * static_cast<rlim_t>(loops);
  if (limit.rlim_cur < needed) {
    throw StartError("only " + std::to_string(limit.rlim_cur) +
                             " open files are allowed (ulimit -n), and " + std::to_string(loops) +
                             " event loops need " + std::to_string(needed) +
                             " at least: give fewer --threads or allow more open files");
  }
}

// Everything that can fail is tried before the server listens: a bad start starts nothing.
int serve(const ServeOptions& options) {
  ServerLog log;
  try {
    ServeSite site = loadServeSite(options);
    const std::string listed = site.listedFolder();
    requireReadableFolder(listed);
    requireReadableFolder(options.site);
    std::optional<TlsContext> tls;
    if (options.tlsCert) tls.emplace(*options.tlsCert, *options.tlsKey);
    std::optional<PasswordGate> passwords;
    if (options.authFile) passwords.emplace(*options.authFile);
    setUpAccessLog(log, options);
    raiseDescriptorLimit(loopThreads(options));
    sigset_t signals = serverSignals();
    HttpServer server(std::move(site), options, log, tls ? tls->get() : nullptr,
                      passwords ? &*passwords : nullptr);
    announce(log, server, options);
    if (passwordsInTheClear(options)) {
      log.error("warning: passwords travel in the clear without --tls-cert and --tls-key, on an "
                "address that other machines reach");
    }
    log.error(lookupNote());
    log.error("listing " + listed + " (Ctrl-C stops)");
    // Under systemd (Type=notify) the start succeeds only now; elsewhere this does nothing.
    sd_notify(0, "READY=1");
    int signal = 0;
    while (sigwait(&signals, &signal) == 0 && signal == SIGHUP) {
      log.reopenAccessLog();
      if (passwords) log.error(passwords->reload());
      if (tls) log.error(tls->reload());
    }
    log.error(stopLine(server.stop(kGrace)));
  } catch (const std::runtime_error& error) {
    // A folder, a page script, a certificate, a log file, a port or the table of types (an
    // Error), or what the standard library reports of the system (a thread that cannot start).
    log.error(error.what());
    return kFailure;
  }
  return 0;
}

// A folder of the bundled data, found from where the program itself lies (PREFIX/bin/quorvel
// reads PREFIX/share/quorvel/), so that an installed or moved program needs no --site.
fs::path bundledFolder(const char* name) {
  std::error_code error;
  const fs::path program = fs::read_symlink("/proc/self/exe", error);
  return (program.parent_path() / QUORVEL_DATA_FROM_PROGRAM / name).lexically_normal();
}

}  // namespace

int main(int argc, char** argv) {
  ServeOptions defaults;
  defaults.dir = bundledFolder("sample");
  defaults.site = bundledFolder("site");
  CommandLine line;
  try {
    line = parseCommandLine(std::vector<std::string>(argv + 1, argv + argc), defaults);
  } catch (const UsageError& error) {
    // The values of a command line are outside input too: its control bytes are escaped.
    ServerLog().error(std::string(error.what()) + " (quorvel --help tells more)");
    return kFailure;
  }
  switch (line.command) {
    case Command::help:
      std::cout << usageText();
      return 0;
    case Command::version:
      std::cout << "quorvel " << kVersion << "\n";
      return 0;
    case Command::serve:
      return serve(line.options);
  }
  return kFailure;
}
