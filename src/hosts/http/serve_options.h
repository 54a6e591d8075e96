#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/errors.h"
#include "hosts/cache/page_cache.h"
#include "hosts/http/client_address.h"
#include "hosts/http/failed_logins.h"
#include "hosts/script/settings.h"

namespace quorvel {

struct ServeOptions {
  std::filesystem::path dir;   // listed as the virtual directory "/files"
  bool dirGiven = false;       // false: dir is the default, and a page script may mount "/files"
  std::filesystem::path site;  // the companion site: the web root "/"
  std::optional<std::filesystem::path> config;
  // IPv4 and IPv6 literals to listen on; empty: both loopbacks, 127.0.0.1 and ::1.
  std::vector<std::string> bind;
  int port = 8080;
  int threads = 0;      // event loops; 0: one a core, at most 16
  int pageThreads = 0;  // threads that make listing pages; 0: one a core
  int maxConnections = 4096;
  int maxClientConnections = 256;  // open connections of one client address
  // What the options of the settings' rows assign (--show-hidden, --no-symlinks,
  // --max-page-bytes), to take effect before or over the page script, as each row says.
  Settings given;
  bool folderCache = true;  // false reads every folder afresh on every page
  // The finished pages kept until a folder they show changes, at most this many bytes; 0
  // keeps none. Nothing is kept without the folder cache.
  std::size_t pageCacheBytes = kDefaultPageCacheBytes;
  bool archives = true;     // false: no folder is sent as one archive (/archive answers 404)
  bool webdav = false;      // true: the listed tree answers read-only WebDAV
  // The proxies whose Forwarded and X-Forwarded-For name the client.
  std::vector<AddressRange> trustedProxies;
  std::uint64_t maxArchiveEntries = 1'000'000;  // past them an archive breaks off
  // Host names answered on a loopback address beside the loopback names, in lower case.
  std::vector<std::string> allowedHosts;
  std::optional<std::filesystem::path> tlsCert, tlsKey;  // both or neither
  int tlsRedirectPort = 0;  // 0: no plain HTTP port
  // Every request needs HTTP Basic credentials of a user of this htpasswd file (bcrypt).
  std::optional<std::filesystem::path> authFile;
  // The path every address lies below, as a proxy mounts the server ("/quorvel"); "" for none.
  std::string basePath;
  int mostFailedLogins = kDefaultMostFailedLogins;  // by one client address in a minute
  bool accessLogOn = true;
  std::optional<std::filesystem::path> accessLog;  // nullopt: standard output
};

// What `quorvel serve` listens on when --bind is not given.
inline const std::vector<std::string> kLoopbackAddresses = {"127.0.0.1", "::1"};

// The addresses to listen on: those of --bind, or both loopbacks.
const std::vector<std::string>& listenAddresses(const ServeOptions& options);

// Whether a password of --auth-file would cross a network unencrypted: without TLS, on an
// address other than a loopback. Basic credentials are only encoded.
bool passwordsInTheClear(const ServeOptions& options);

// The event loops and the page threads for options that leave them to the machine.
int loopThreads(const ServeOptions& options);
int pageThreads(const ServeOptions& options);

enum class Command { serve, help, version };

struct CommandLine {
  Command command = Command::serve;
  ServeOptions options;
};

// A command line that names no command, an unknown option or a bad value.
struct UsageError : Error {
  using Error::Error;
};

// args excludes the program name; defaults gives DIR and --site when they are not given.
CommandLine parseCommandLine(const std::vector<std::string>& args, const ServeOptions& defaults);

// An option of `quorvel serve`: its documents, and what it does with its value (none for a
// flag).
using OptionApply = std::function<void(ServeOptions&, const std::string&)>;
struct ServeOption {
  OptionText text;
  OptionApply apply;
};

// serve's options in the order --help shows them: its own, and those of the settings' rows.
const std::vector<ServeOption>& serveOptions();

std::string usageText();

}  // namespace quorvel
