#include "hosts/http/serve_options.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <functional>
#include <map>

#include "core/text.h"
#include "hosts/http/request_checks.h"
#include "hosts/posix/posix_calls.h"
#include "hosts/script/page_script.h"

namespace quorvel {
namespace {

constexpr int kMostDefaultLoops = 16;
constexpr int kMostThreads = 256;

template <typename Number>
Number parseNumber(const std::string& option, const std::string& text, Number least,
                   Number most) {
  Number number = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end != text.data() + text.size() || number < least ||
      number > most) {
    throw UsageError(option + " needs a number from " + std::to_string(least) + " to " +
                     std::to_string(most) + ", not \"" + text + "\"");
  }
  return number;
}

// A literal address, as the sockets take it: a host name would be resolved to addresses that
// may change, and "[::1]" is the form a URL gives.
std::string parseBindAddress(const std::string& text) {
  std::string address = text.size() > 2 && text.front() == '[' && text.back() == ']'
                            ? text.substr(1, text.size() - 2)
                            : text;
  in_addr v4{};
  in6_addr v6{};
  if (inet_pton(AF_INET, address.c_str(), &v4) != 1 &&
      inet_pton(AF_INET6, address.c_str(), &v6) != 1) {
    throw UsageError("--bind needs an IPv4 or IPv6 address, not \"" + text + "\"");
  }
  return address;
}

// A name as a Host header gives it, without the port.
std::string parseHostName(const std::string& text) {
  if (!isHostName(text)) {
    throw UsageError("--allow-host needs a host name without a port, not \"" + text + "\"");
  }
  return lowerAscii(text);
}

using ValueOption = std::function<void(ServeOptions&, const std::string&)>;

using ValueOptions = std::map<std::string, ValueOption, std::less<>>;
using FlagOption = std::function<void(ServeOptions&)>;
using FlagOptions = std::map<std::string, FlagOption, std::less<>>;

// A flag assigns the opposite of the setting's serve default; one option may assign several
// settings.
template <typename T>
void addSettingOption(std::size_t index, const SettingRow<T>& row, ValueOptions& values,
                      FlagOptions& flags) {
  auto assign = [index, field = row.field](ServeOptions& o, T value) {
    o.given.*field = std::move(value);
    o.given.assigned[index] = true;
  };
  const std::string name(row.option->name);
  if constexpr (std::is_same_v<T, bool>) {
    const bool value = !row.serveDefault.value_or(Settings{}.*row.field);
    auto earlier = std::move(flags[name]);
    flags[name] = [earlier, assign, value](ServeOptions& o) {
      if (earlier) earlier(o);
      assign(o, value);
    };
  } else if constexpr (std::is_integral_v<T>) {
    using Bounds = SettingBounds<T>;
    values[name] = [assign, name](ServeOptions& o, const std::string& v) {
      assign(o, static_cast<T>(parseNumber(name, v, Bounds::least, Bounds::most)));
    };
  } else {
    values[name] = assign;
  }
}

// The options that assign a page-script setting.
void addSettingOptions(ValueOptions& values, FlagOptions& flags) {
  const auto rows = settingRows();
  for (std::size_t index = 0; index < rows.size(); ++index) {
    std::visit(
        [&](const auto& row) {
          if (row.option) addSettingOption(index, row, values, flags);
        },
        rows[index]);
  }
}

ValueOptions ownValueOptions() {
  return {
      {"--port",
       [](ServeOptions& o, const std::string& v) { o.port = parseNumber("--port", v, 1, 65535); }},
      {"--bind",
       [](ServeOptions& o, const std::string& v) { o.bind.push_back(parseBindAddress(v)); }},
      {"--threads",
       [](ServeOptions& o, const std::string& v) {
         o.threads = parseNumber("--threads", v, 1, kMostThreads);
       }},
      {"--page-threads",
       [](ServeOptions& o, const std::string& v) {
         o.pageThreads = parseNumber("--page-threads", v, 1, kMostThreads);
       }},
      {"--max-connections",
       [](ServeOptions& o, const std::string& v) {
         o.maxConnections = parseNumber("--max-connections", v, 1, 1 << 20);
       }},
      {"--page-cache-bytes",
       [](ServeOptions& o, const std::string& v) {
         o.pageCacheBytes = parseNumber("--page-cache-bytes", v, std::size_t{0}, kMostMaxPageBytes);
       }},
      {"--config", [](ServeOptions& o, const std::string& v) { o.config = v; }},
      {"--site", [](ServeOptions& o, const std::string& v) { o.site = v; }},
      {"--allow-host",
       [](ServeOptions& o, const std::string& v) { o.allowedHosts.push_back(parseHostName(v)); }},
      {"--tls-cert", [](ServeOptions& o, const std::string& v) { o.tlsCert = v; }},
      {"--tls-key", [](ServeOptions& o, const std::string& v) { o.tlsKey = v; }},
      {"--tls-redirect-port",
       [](ServeOptions& o, const std::string& v) {
         o.tlsRedirectPort = parseNumber("--tls-redirect-port", v, 1, 65535);
       }},
      {"--access-log", [](ServeOptions& o, const std::string& v) { o.accessLog = v; }},
      {"--auth-file", [](ServeOptions& o, const std::string& v) { o.authFile = v; }},
  };
}

FlagOptions ownFlagOptions() {
  return {
      {"--no-cache", [](ServeOptions& o) { o.folderCache = false; }},
      {"--no-archives", [](ServeOptions& o) { o.archives = false; }},
      {"--no-access-log", [](ServeOptions& o) { o.accessLogOn = false; }},
  };
}

struct Options {
  ValueOptions values = ownValueOptions();
  FlagOptions flags = ownFlagOptions();
  Options() { addSettingOptions(values, flags); }
};

const Options& options() {
  static const Options all;
  return all;
}

const ValueOptions& valueOptions() { return options().values; }
const FlagOptions& flagOptions() { return options().flags; }

// Options that are fine alone but not together.
void checkCombinations(const ServeOptions& o) {
  if (o.tlsCert.has_value() != o.tlsKey.has_value()) {
    throw UsageError(o.tlsCert ? "--tls-cert needs --tls-key too" : "--tls-key needs --tls-cert too");
  }
  if (o.tlsRedirectPort != 0 && !o.tlsCert) {
    throw UsageError("--tls-redirect-port needs --tls-cert and --tls-key");
  }
  if (o.tlsRedirectPort == o.port) {
    throw UsageError("--tls-redirect-port needs a port other than --port");
  }
  if (o.accessLog && !o.accessLogOn) {
    throw UsageError("--access-log and --no-access-log cannot both be given");
  }
}

// Reads the arguments after "serve"; "--name=value" and "--name value" mean the same.
CommandLine parseServe(const std::vector<std::string>& args, const ServeOptions& defaults) {
  CommandLine line{Command::serve, defaults};
  bool dirGiven = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") return {Command::help, defaults};
    if (auto flag = flagOptions().find(arg); flag != flagOptions().end()) {
      flag->second(line.options);
      continue;
    }
    std::string name = arg.substr(0, arg.find('='));
    if (auto option = valueOptions().find(name); option != valueOptions().end()) {
      if (name.size() < arg.size()) {
        option->second(line.options, arg.substr(name.size() + 1));
      } else if (i + 1 < args.size()) {
        option->second(line.options, args[++i]);
      } else {
        throw UsageError(name + " needs a value");
      }
    } else if (arg.starts_with('-')) {
      throw UsageError("unknown option \"" + arg + "\"");
    } else if (dirGiven) {
      throw UsageError("serve takes one folder, not also \"" + arg + "\"");
    } else {
      line.options.dir = arg;
      line.options.dirGiven = dirGiven = true;
    }
  }
  checkCombinations(line.options);
  return line;
}

}  // namespace

const std::vector<std::string>& listenAddresses(const ServeOptions& options) {
  return options.bind.empty() ? kLoopbackAddresses : options.bind;
}

bool passwordsInTheClear(const ServeOptions& options) {
  const auto& addresses = listenAddresses(options);
  return options.authFile && !options.tlsCert &&
         !std::all_of(addresses.begin(), addresses.end(), isLoopbackAddress);
}

int loopThreads(const ServeOptions& options) {
  return options.threads > 0 ? options.threads : std::min(usableCores(), kMostDefaultLoops);
}

int pageThreads(const ServeOptions& options) {
  return options.pageThreads > 0 ? options.pageThreads : usableCores();
}

CommandLine parseCommandLine(const std::vector<std::string>& args, const ServeOptions& defaults) {
  if (args.empty()) throw UsageError("no command given");
  const std::string& first = args.front();
  if (first == "--help" || first == "-h" || first == "help") return {Command::help, defaults};
  if (first == "--version" || first == "-V") return {Command::version, defaults};
  if (first == "serve") return parseServe(args, defaults);
  throw UsageError("unknown command \"" + first + "\"");
}

std::string usageText() {
  return "usage: quorvel serve [DIR] [OPTION]...\n"
         "       quorvel --help | --version | -V\n"
         "\n"
         "serve lists DIR in a web page at http://ADDR:N/ and its files as /files/...\n"
         "  DIR                    the folder to list (default: the bundled sample\n"
         "                         folder, or the \"/files\" of --config)\n"
         "  --port N               port to listen on (default 8080)\n"
         "  --bind ADDR            IPv4 or IPv6 address to listen on, repeatable; \"::\" is\n"
         "                         every address of both families (default 127.0.0.1 and\n"
         "                         ::1)\n"
         "  --allow-host NAME      a host name answered on a loopback address besides\n"
         "                         localhost, 127.0.0.1 and [::1], as behind a reverse\n"
         "                         proxy; repeatable (default: none; other addresses\n"
         "                         answer any name)\n"
         "  --tls-cert FILE        serve HTTPS with this PEM certificate chain (default:\n"
         "                         plain HTTP)\n"
         "  --tls-key FILE         ... and this PEM private key, which others (chmod o)\n"
         "                         may neither read nor write (default: none)\n"
         "  --tls-redirect-port N  also answer plain HTTP on port N with a redirect to\n"
         "                         HTTPS (default: none)\n"
         "  --show-hidden          list and serve dotfiles and dot-folders, and list\n"
         "                         system entries such as FIFOs (default: hidden, neither\n"
         "                         listed nor served)\n"
         "  --config PAGE_SCRIPT   settings and virtual directories from a page script\n"
         "                         (default: none)\n"
         "  --site DIR             the companion site served as / (default: the bundled\n"
         "                         one)\n"
         "  --auth-file FILE       ask every request for a user and password of the\n"
         "                         htpasswd file FILE (bcrypt, as htpasswd -B writes it),\n"
         "                         read again on SIGHUP (default: no password)\n"
         "  --access-log FILE      append the access log to FILE, reopened on SIGHUP\n"
         "                         (default: standard output)\n"
         "  --no-access-log        write no access log (default: one is written)\n"
         "  --no-symlinks          neither list nor serve symbolic links (default: links\n"
         "                         are followed while they stay inside their mount)\n"
         "  --no-cache             read each listed folder afresh for every page\n"
         "                         (default: folders are cached until they change)\n"
         "  --page-cache-bytes N   keep finished listing pages, at most N bytes, each until\n"
         "                         a folder it shows changes; 0 keeps none (default\n"
         "                         67108864 = 64 MiB)\n"
         "  --no-archives          offer no folder as one download (default: /archive\n"
         "                         sends a listed folder as a tar or zip archive)\n"
         "  --threads N            event loops serving connections (default: one a core,\n"
         "                         at most 16)\n"
         "  --page-threads N       threads making listing pages (default: one a core)\n"
         "  --max-connections N    open connections at most; the next is answered 503\n"
         "                         (default 4096)\n"
         "  --max-page-bytes N     a listing page that would grow past N bytes is answered\n"
         "                         500 (default: the page script's, else 67108864 = 64 MiB)\n";
}

}  // namespace quorvel
