// The examples under Debian's own nginx, Apache and lighttpd, by CGI and by FastCGI: each
// server runs with its package's configuration layout, copied into the test's folder (the
// default site enabled), and the example added as the README says; only paths and the port are
// changed. Pages through HTTP are the pages quorvel-cgi writes when run directly, what the
// listing hides is not served and what it shows is sent as it is, and with the example or its
// module turned off again the server still starts and never sends the page script.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "cgi_support.h"
#include "fastcgi_client.h"
#include "http_client.h"
#include "peer_server.h"
#include "web_server.h"

namespace quorvel::test {
namespace {

namespace fs = std::filesystem;

enum class Server { nginx, apache, lighttpd };
enum class Gateway { cgi, fastcgi };
// What the administrator turned off again once the example was set up: nothing, the example
// itself (a2disconf, lighty-disable-mod, nginx's include taken out) or the server's module
// that runs the page script (a2dismod, lighty-disable-mod).
enum class TurnedOff { nothing, example, module };

struct Setup {
  Server server;
  Gateway gateway;
  TurnedOff off = TurnedOff::nothing;
};

std::string textOf(const Setup& setup) {
  const char* servers[] = {"nginx", "apache", "lighttpd"};
  const char* off[] = {"", "WithoutTheExample", "WithoutTheModule"};
  return std::string(servers[static_cast<int>(setup.server)]) +
         (setup.gateway == Gateway::cgi ? "ByCgi" : "ByFastCgi") + off[static_cast<int>(setup.off)];
}

std::string nameOf(const ::testing::TestParamInfo<Setup>& info) { return textOf(info.param); }

void PrintTo(const Setup& setup, std::ostream* out) { *out << textOf(setup); }

constexpr std::string_view kSecretText = "not for the web";

// Symbolic links in the listed folder, made by the test's user (root, where the tests run in
// CI: it owns the links and what they lead to alike). The web server follows none of them and
// the listing shows none.
struct PlantedLink {
  const char* name;
  const char* target;
  const char* requested;  // what a request asks for through it
};
constexpr PlantedLink kRootsLinks[] = {
    {"root-passwd-link", "/etc/passwd", "/files/root-passwd-link"},
    {"etc-link", "/etc", "/files/etc-link/passwd"},
    {"env-link", ".env", "/files/env-link"},
    {"readme-link.txt", "readme.txt", "/files/readme-link.txt"},
    {"docs-link", "docs", "/files/docs-link/notes%202024.txt"},
};

// Files in the listed folder whose names other configuration of the servers claims: a handler
// by extension (Debian's Apache: "AddHandler type-map var"; the stand-ins below for PHP's and
// Perl's handlers), a type map that a writer planted to be answered with another file, or a
// refusal (Debian's lighttpd.conf: url.access-deny "~" and ".inc",
// static-file.exclude-extensions ".php", ".pl", ".fcgi"). The listing shows each, so each is
// sent as its bytes; but lighttpd answers 400 for a URL with a control character or bytes
// that are no UTF-8, encoded or not (its url-ctrls-reject and url-invalid-utf8-reject, for the
// whole server), as the README says.
struct ClaimedName {
  const char* name;
  const char* link;  // the listing's, after "/files/claimed/"
  const char* content;
  bool lighttpdRefuses = false;
};
const ClaimedName kClaimedNames[] = {
    {"notes.var", "notes.var", "not a type map\n"},
    {"planted.var", "planted.var", "URI: ../readme.txt\nContent-Type: text/plain\n"},
    {"page.php", "page.php", "URI: ../readme.txt\nContent-Type: text/plain\n\n<?php echo 'ran'; ?>\n"},
    {"tool.pl", "tool.pl", "print \"Content-Type: text/plain\\r\\n\\r\\nran\\n\";\n"},
    {"tool.fcgi", "tool.fcgi", "#!/bin/sh\n"},
    {"parts.inc", "parts.inc", "included\n"},
    {"backup.txt~", "backup.txt~", "an editor's backup\n"},
    {"\xff\xfe.txt", "%FF%FE.txt", "no UTF-8\n", true},
    {"new\nline.txt", "new%0Aline.txt", "a control character\n", true},
    {"tab\tx.txt", "tab%09x.txt", "a control character\n", true},
};

// The example's install on a folder of its own: the companion site in /var/www/html/quorvel,
// examples/list.cgi in /usr/lib/cgi-bin/quorvel, the listed files in /srv/files (with
// dotfiles, a hidden folder, a link out of the folder of another owner's, root's links and
// names that other configuration claims), all of it below the test's folder.
class ExampleSite {
 public:
  ExampleSite() {
    ::chmod(root().c_str(), 0755);  // the servers' workers run as www-data
    const fs::path site = documentRoot() / "quorvel";
    fs::create_directories(site);
    fs::copy(QUORVEL_SITE, site, fs::copy_options::recursive);
    writeFile(pageScript(), replaced(readFile(QUORVEL_EXAMPLES "/list.cgi"), paths()));
    fs::permissions(pageScript(), fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add);
    const fs::path files = root() / "srv" / "files";
    writeFile(files / "readme.txt", "read me\n");
    writeFile(files / "docs" / "notes 2024.txt", "notes\n");
    writeFile(files / ".secret", kSecretText);
    writeFile(files / ".env", kSecretText);
    writeFile(files / ".private" / "plan.txt", kSecretText);
    for (const ClaimedName& file : kClaimedNames) writeFile(files / "claimed" / file.name, file.content);
    for (const PlantedLink& link : kRootsLinks) fs::create_symlink(link.target, files / link.name);
    // A link that someone who may write into the folder planted: it leads out of it, to a file
    // of another owner.
    fs::create_symlink("/etc/passwd", files / "passwords.txt");
    if (auto nobody = ownerToGive("nobody")) {
      ::lchown((files / "passwords.txt").c_str(), nobody->uid, nobody->gid);
    }
  }

  const fs::path& root() const { return folder_.path(); }
  fs::path documentRoot() const { return root() / "var" / "www" / "html"; }
  fs::path pageScript() const {
    return root() / "usr" / "lib" / "cgi-bin" / "quorvel" / "list.cgi";
  }

  // The paths of the examples, as they are below the test's folder.
  Replacements paths() const {
    return {{"/var/www", (root() / "var" / "www").string()},
            {"/usr/lib/cgi-bin", (root() / "usr" / "lib" / "cgi-bin").string()},
            {"/srv/files", (root() / "srv" / "files").string()},
            {"/usr/bin/quorvel-cgi", QUORVEL_CGI},
            {"/run/quorvel-fastcgi.sock", fastCgiSocket().string()}};
  }
  fs::path fastCgiSocket() const { return root() / "run" / "quorvel-fastcgi.sock"; }

  // The body quorvel-cgi writes for the query, run as the web server runs it.
  std::string directPage(std::string_view query) const {
    std::vector<std::string> environment = {
        "GATEWAY_INTERFACE=CGI/1.1", "REQUEST_METHOD=GET",
        "DOCUMENT_ROOT=" + documentRoot().string(), "SCRIPT_NAME=/quorvel/list.cgi",
        "SCRIPT_FILENAME=" + pageScript().string(), "QUERY_STRING=" + std::string(query),
        "XDG_CACHE_HOME=" + (root() / "cache").string()};
    for (auto& option : sanitizerEnvironment()) environment.push_back(std::move(option));
    return splitCgiOutput(runProgram({QUORVEL_CGI, pageScript().string()}, environment).out).body;
  }

 private:
  TempFolder folder_;
};

// What the programs the test starts get as their environment: the sanitizers' options.
std::vector<std::string> serverEnvironment(std::vector<std::string> own) {
  for (auto& option : sanitizerEnvironment()) own.push_back(std::move(option));
  return own;
}

// A server's command line that runs it with these variables added to the test's own.
std::vector<std::string> withVariables(const std::vector<std::string>& variables,
                                       std::vector<std::string> command) {
  command.insert(command.begin(), variables.begin(), variables.end());
  command.insert(command.begin(), "/usr/bin/env");
  return command;
}

void give(const fs::path& folder, const char* user) {
  fs::create_directories(folder);
  if (auto owner = ownerToGive(user)) ::chown(folder.c_str(), owner->uid, owner->gid);
}

// quorvel-cgi as the systemd units of the examples run it: on a socket it gets as its
// standard input; command: quorvel-cgi's, or one that runs it.
class SocketStartedFastCgi {
 public:
  SocketStartedFastCgi(const ExampleSite& site, const std::vector<std::string>& command)
      : socket_((fs::create_directories(site.fastCgiSocket().parent_path()), site.fastCgiSocket())),
        process_(command, serverEnvironment({}), socket_.fd()) {}

  const ChildProcess& process() const { return process_; }

 private:
  ListeningUnixSocket socket_;
  ChildProcess process_;
};

// A stock server with the example, and the log that a failing page's details reach.
struct RunningServer {
  std::unique_ptr<SocketStartedFastCgi> socketStarted;
  std::unique_ptr<ChildProcess> fastCgi;
  std::unique_ptr<PeerServer> server;
  fs::path errorLog;
};

// The example saved where the README says, and enabled unless it is turned off again.
void addExample(const std::string& text, const fs::path& available, const fs::path& enabled,
                TurnedOff off) {
  writeFile(available, text);
  if (off != TurnedOff::example) writeFile(enabled, text);
}

std::string exampleText(const char* example, const Replacements& paths) {
  return replaced(readFile(std::string(QUORVEL_EXAMPLES "/") + example), paths);
}

// The example included into the default site, quorvel-cgi started by its systemd socket.
std::unique_ptr<RunningServer> startNginx(const ExampleSite& site, TurnedOff off,
                                          const std::vector<std::string>& fastCgi = {QUORVEL_CGI}) {
  const fs::path etc = site.root() / "etc" / "nginx", logs = site.root() / "log" / "nginx";
  Replacements paths = site.paths();
  paths.insert(paths.end(), {{"/etc/nginx", etc.string()},
                             {"/var/log/nginx", logs.string()},
                             {"/run/nginx.pid", (site.root() / "run" / "nginx.pid").string()}});
  copyLayout("/etc/nginx", etc, paths);
  fs::create_directories(logs);
  const std::string temp = (site.root() / "lib" / "nginx").string();
  fs::create_directories(temp);
  writeFile(etc / "nginx.conf",
            edited(readFile(etc / "nginx.conf"),
                   {{"http {", "http {\n\tclient_body_temp_path " + temp + "/body;\n\tfastcgi_temp_path " +
                                   temp + "/fastcgi;\n\tproxy_temp_path " + temp +
                                   "/proxy;\n\tuwsgi_temp_path " + temp + "/uwsgi;\n\tscgi_temp_path " +
                                   temp + "/scgi;"}}));
  writeFile(etc / "snippets" / "quorvel.conf", exampleText("nginx.conf", site.paths()));
  writeFile(etc / "conf.d" / "quorvel.conf", exampleText("nginx-upstream.conf", site.paths()));
  const std::string stockDefault = readFile(etc / "sites-enabled" / "default");
  // nginx has no module to turn off: FastCGI is built in.
  const std::string include = off == TurnedOff::example ? "" : "\n\tinclude snippets/quorvel.conf;";
  auto running = std::make_unique<RunningServer>();
  running->socketStarted = std::make_unique<SocketStartedFastCgi>(site, fastCgi);
  running->errorLog = logs / "error.log";
  running->server = std::make_unique<PeerServer>(
      [&](int port) {
        writeFile(etc / "sites-enabled" / "default",
                  edited(stockDefault, {{"listen 80 default_server;",
                                         "listen 127.0.0.1:" + std::to_string(port) + " default_server;"},
                                        {"listen [::]:80 default_server;", ""},
                                        {"server_name _;", "server_name _;" + include}}));
        return std::vector<std::string>{NGINX, "-c", (etc / "nginx.conf").string(), "-e",
                                        running->errorLog.string(), "-g", "daemon off;"};
      },
      running->errorLog);
  return running;
}

// mod_cgid's daemon gives its socket to the server's user only after it listens; a page
// asked for before that is refused (EACCES) and answered 503.
bool cgiDaemonAnswers(const fs::path& socks) {
  const std::optional<Owner> user = ownerToGive("www-data");
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(socks, error)) {
    struct stat status {};
    if (entry.path().filename().string().starts_with("cgisock") &&
        ::lstat(entry.path().c_str(), &status) == 0 && S_ISSOCK(status.st_mode) &&
        (!user || status.st_uid == user->uid)) {
      return true;
    }
  }
  return false;
}

std::unique_ptr<RunningServer> startApache(const ExampleSite& site, Gateway gateway,
                                           TurnedOff off) {
  const fs::path etc = site.root() / "etc" / "apache2", logs = site.root() / "log" / "apache2";
  copyLayout("/etc/apache2", etc, site.paths());
  const bool cgi = gateway == Gateway::cgi;
  // a2enmod; a2dismod of the module that runs the page script leaves mod_proxy on.
  struct Part {
    const char* file;
    bool runsThePage;
  };
  std::vector<Part> parts =
      cgi ? std::vector<Part>{{"cgid.load", true}, {"cgid.conf", true}}
          : std::vector<Part>{
                {"proxy.load", false}, {"proxy.conf", false}, {"proxy_fcgi.load", true}};
  parts.push_back({"headers.load", false});  // the files' sandbox
  for (const Part& part : parts) {
    if (part.runsThePage && off == TurnedOff::module) continue;
    fs::copy_file(etc / "mods-available" / part.file, etc / "mods-enabled" / part.file);
  }
  // Debian's php8.2.conf gives PHP's handler by <FilesMatch> to every .php file; the type map's
  // handler stands in for it, PHP being no part of the tests.
  writeFile(etc / "conf-enabled" / "php-stand-in.conf",
            "<FilesMatch \".+\\.ph(?:ar|p|tml)$\">\n    SetHandler type-map\n</FilesMatch>\n");
  // a2enconf, then a2disconf
  addExample(exampleText(cgi ? "apache.conf" : "apache-fastcgi.conf", site.paths()),
             etc / "conf-available" / "quorvel.conf", etc / "conf-enabled" / "quorvel.conf", off);
  // Apache gives CGI programs only a few of its variables.
  std::string passed;
  for (const std::string& option : sanitizerEnvironment()) passed += " " + option.substr(0, option.find('='));
  if (!passed.empty()) writeFile(etc / "conf-enabled" / "sanitizers.conf", "PassEnv" + passed + "\n");
  const fs::path run = site.root() / "run" / "apache2", lock = site.root() / "lock" / "apache2";
  // What apache2ctl makes before it starts the server: the folder of mod_cgid's socket too.
  for (const fs::path& folder : {logs, run / "socks", lock}) fs::create_directories(folder);
  auto running = std::make_unique<RunningServer>();
  if (!cgi) {
    fs::create_directories(site.fastCgiSocket().parent_path());
    running->fastCgi = std::make_unique<ChildProcess>(
        std::vector<std::string>{QUORVEL_CGI, "--fastcgi", "unix:" + site.fastCgiSocket().string()},
        serverEnvironment({}));
    awaitUnixSocket(site.fastCgiSocket(), *running->fastCgi);
  }
  running->errorLog = logs / "error.log";
  const std::string stockPorts = readFile(etc / "ports.conf");
  const std::string stockSite = readFile(etc / "sites-enabled" / "000-default.conf");
  // What /etc/apache2/envvars sets, the folders moved; and a PATH in which the page script's
  // "#!/usr/bin/env quorvel-cgi" line finds the program.
  const std::vector<std::string> environment(
      {"APACHE_RUN_USER=www-data", "APACHE_RUN_GROUP=www-data",
       "APACHE_PID_FILE=" + (run / "apache2.pid").string(), "APACHE_RUN_DIR=" + run.string(),
       "APACHE_LOCK_DIR=" + lock.string(), "APACHE_LOG_DIR=" + logs.string(), "LANG=C",
       "PATH=" + fs::path(QUORVEL_CGI).parent_path().string() + ":/usr/bin:/bin"});
  running->server = std::make_unique<PeerServer>(
      [&](int port) {
        const std::string listen = "127.0.0.1:" + std::to_string(port);
        writeFile(etc / "ports.conf", edited(stockPorts, {{"Listen 80", "Listen " + listen}}));
        writeFile(etc / "sites-enabled" / "000-default.conf",
                  edited(stockSite, {{"<VirtualHost *:80>", "<VirtualHost " + listen + ">"}}));
        return withVariables(environment, {APACHE, "-d", etc.string(), "-f",
                                           (etc / "apache2.conf").string(), "-DFOREGROUND"});
      },
      running->errorLog);
  if (cgi && off != TurnedOff::module) {
    running->server->await([&] { return cgiDaemonAnswers(run / "socks"); }, "mod_cgid's socket");
  }
  return running;
}

std::unique_ptr<RunningServer> startLighttpd(const ExampleSite& site, Gateway gateway,
                                             TurnedOff off) {
  const fs::path etc = site.root() / "etc" / "lighttpd", logs = site.root() / "log" / "lighttpd";
  Replacements paths = site.paths();
  paths.insert(paths.end(), {{"/etc/lighttpd", etc.string()},
                             {"/var/log/lighttpd", logs.string()},
                             {"/run/lighttpd", (site.root() / "run" / "lighttpd").string()},
                             {"/var/cache/lighttpd", (site.root() / "cache" / "lighttpd").string()}});
  copyLayout("/etc/lighttpd", etc, paths);
  const bool cgi = gateway == Gateway::cgi;
  // lighty-enable-mod, then lighty-disable-mod of the module or of the example
  const char* module = cgi ? "10-cgi.conf" : "10-fastcgi.conf";
  const fs::path available = etc / "conf-available", enabled = etc / "conf-enabled";
  if (off != TurnedOff::module) fs::copy_file(available / module, enabled / module);
  fs::copy_file(available / "05-setenv.conf", enabled / "05-setenv.conf");  // the files' sandbox
  addExample(exampleText(cgi ? "lighttpd.conf" : "lighttpd-fastcgi.conf", paths),
             available / "50-quorvel.conf", enabled / "50-quorvel.conf", off);
  // Handlers by extension for the whole server, as 10-cgi.conf's commented-out part gives Perl's
  // and 15-fastcgi-php.conf gives PHP's (to a socket nobody answers on here).
  if (off != TurnedOff::module) {
    writeFile(enabled / "15-handlers.conf",
              cgi ? "cgi.assign += (\".pl\" => \"/usr/bin/perl\")\n"
                  : "fastcgi.server += (\".php\" => ((\"socket\" => \"" +
                        (site.root() / "run" / "php.socket").string() + "\")))\n");
  }
  // lighttpd gives CGI programs none of its variables.
  std::string added;
  for (const std::string& option : sanitizerEnvironment()) {
    const auto equals = option.find('=');
    added += "\"" + option.substr(0, equals) + "\" => \"" + option.substr(equals + 1) + "\", ";
  }
  if (cgi && !added.empty()) {
    writeFile(etc / "conf-enabled" / "99-sanitizers.conf",
              "server.modules += (\"mod_setenv\")\nsetenv.add-environment = (" + added + ")\n");
  }
  for (const char* folder : {"log/lighttpd", "run/lighttpd", "cache/lighttpd/uploads"}) {
    give(site.root() / folder, "www-data");
  }
  auto running = std::make_unique<RunningServer>();
  running->errorLog = logs / (cgi ? "breakage.log" : "error.log");
  const std::string stock = readFile(etc / "lighttpd.conf");
  running->server = std::make_unique<PeerServer>(
      [&](int port) {
        writeFile(etc / "lighttpd.conf",
                  edited(stock, {{"server.port                 = 80",
                                  "server.bind = \"127.0.0.1\"\nserver.port = " + std::to_string(port)},
                                 {"include_shell \"/usr/share/lighttpd/use-ipv6.pl \" + server.port", ""}}));
        return std::vector<std::string>{LIGHTTPD, "-D", "-f", (etc / "lighttpd.conf").string()};
      },
      // Its own standard error: what CGI programs write must reach the breakage log instead.
      logs / "stderr.log");
  return running;
}

std::unique_ptr<RunningServer> start(const ExampleSite& site, Setup setup) {
  switch (setup.server) {
    case Server::nginx:
      return startNginx(site, setup.off);
    case Server::apache:
      return startApache(site, setup.gateway, setup.off);
    case Server::lighttpd:
      return startLighttpd(site, setup.gateway, setup.off);
  }
  return nullptr;
}

class ExampleUnderServerTest : public ::testing::TestWithParam<Setup> {
 protected:
  HttpReply get(const std::string& target) { return httpGet(running_->server->port(), target); }

  struct Asked {
    std::string query;
    int status;
  };
  // Each query through the web server answers its status, its type and the page that the
  // program answers it with directly.
  void expectDirectPages(const std::vector<Asked>& asked, const std::string& type) {
    for (const Asked& a : asked) {
      SCOPED_TRACE(a.query);
      const HttpReply reply = get("/quorvel/list.cgi?" + a.query);
      EXPECT_EQ(reply.status, a.status);
      EXPECT_EQ(reply.header("Content-Type"), type);
      EXPECT_EQ(reply.body, site_.directPage(a.query));
    }
  }

  void TearDown() override {
    if (HasFailure()) std::cerr << "the server's error log:\n" << readFile(running_->errorLog);
  }

  ExampleSite site_;
  std::unique_ptr<RunningServer> running_ = start(site_, GetParam());
};

TEST_P(ExampleUnderServerTest, ServesTheFramesetTheListingAndTheFiles) {
  const HttpReply frameset = get("/quorvel/");
  EXPECT_EQ(frameset.status, 200);
  EXPECT_EQ(frameset.body, readFile(QUORVEL_SITE "/index.html"));
  for (std::string query : {"", "tvm=1", "f=/docs", "f=%2Fdocs&tvm=1"}) {
    SCOPED_TRACE(query);
    const HttpReply page = get("/quorvel/list.cgi?" + query);
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.header("Content-Type"), "text/html; charset=ISO-8859-1");
    const std::string direct = site_.directPage(query);
    EXPECT_TRUE(direct.starts_with("<!DOCTYPE html")) << direct;
    EXPECT_EQ(page.body, direct);
  }
  // The links of the listing lead to the files.
  const std::string root = site_.directPage("f=/docs");
  EXPECT_NE(root.find("href=\"/files/docs/notes%202024.txt\""), std::string::npos) << root;
  EXPECT_EQ(get("/files/docs/notes%202024.txt").body, "notes\n");
  const HttpReply readme = get("/files/readme.txt");
  EXPECT_EQ(readme.body, "read me\n");
  EXPECT_EQ(readme.header("Content-Security-Policy"), "sandbox");
  const HttpReply listing = get("/quorvel/list.cgi?f=/docs");
  EXPECT_EQ(listing.header("Content-Security-Policy"), "frame-ancestors 'self'");
  EXPECT_EQ(listing.header("Referrer-Policy"), "same-origin");
  // So do the page's own links to the companion site, whose folder is not the page script's.
  for (const char* file : {"toolbar.html", "style.css", "about.html", "images/16-2.png"}) {
    SCOPED_TRACE(file);
    const HttpReply reply = get("/quorvel/" + std::string(file));
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, readFile(fs::path(QUORVEL_SITE) / file));
  }
  for (const char* link :
       {"/quorvel/style.css", "/quorvel/images/16-2.png", "/quorvel/about.html"}) {
    EXPECT_NE(root.find(std::string("\"") + link + "\""), std::string::npos) << link;
  }
}

TEST_P(ExampleUnderServerTest, SendsEveryListedFileAsItsBytes) {
  const std::string page = get("/quorvel/list.cgi?f=/claimed").body;
  for (const ClaimedName& file : kClaimedNames) {
    SCOPED_TRACE(file.link);
    const std::string address = "/files/claimed/" + std::string(file.link);
    EXPECT_NE(page.find("href=\"" + address + "\""), std::string::npos) << page;
    const HttpReply reply = get(address);
    if (file.lighttpdRefuses && GetParam().server == Server::lighttpd) {
      EXPECT_EQ(reply.status, 400);
    } else {
      EXPECT_EQ(reply.status, 200);
      EXPECT_EQ(reply.body, file.content);
    }
  }
}

// Whatever answers these addresses, it is never the page script's text or a physical path.
void expectNoPageScript(const HttpReply& reply, const ExampleSite& site) {
  EXPECT_EQ(reply.body.find("[virtual-directories]"), std::string::npos) << reply.body;
  EXPECT_EQ(reply.body.find(site.root().string()), std::string::npos) << reply.body;
}

const char* const kPageScriptAddresses[] = {"/quorvel/list.cgi", "/quorvel//list.cgi",
                                            "/quorvel/./list.cgi", "/quorvel/list%2ecgi",
                                            "/quorvel/list.cgi?x", "/cgi-bin/quorvel/list.cgi"};

bool refused(const HttpReply& reply) { return reply.status == 403 || reply.status == 404; }

TEST_P(ExampleUnderServerTest, NeverSendsThePageScriptADotfileOrWhatALinkLeadsTo) {
  for (const char* target : kPageScriptAddresses) {
    SCOPED_TRACE(target);
    expectNoPageScript(get(target), site_);
  }
  std::vector<std::string> targets = {"/files/.secret", "/files/%2esecret", "/files/.env",
                                      "/files/.private/plan.txt", "/files//.private/plan.txt",
                                      "/files/passwords.txt", "/files/etc-link/"};
  for (const PlantedLink& link : kRootsLinks) targets.emplace_back(link.requested);
  for (const std::string& target : targets) {
    SCOPED_TRACE(target);
    const HttpReply reply = get(target);
    EXPECT_TRUE(refused(reply)) << reply.status;
    for (const char* text : {kSecretText.data(), "root:x:0:0", "read me", "notes"}) {
      EXPECT_EQ(reply.body.find(text), std::string::npos) << reply.body;
    }
  }
  // Nor does the listing show one of the links, at any level.
  for (const char* query : {"", "f=/docs", "tvm=1"}) {
    const std::string page = get("/quorvel/list.cgi?" + std::string(query)).body;
    for (const PlantedLink& link : kRootsLinks) {
      EXPECT_EQ(page.find(link.name), std::string::npos) << query << ": " << link.name;
    }
  }
}

TEST_P(ExampleUnderServerTest, WritesAFailingPagesDetailsToTheErrorLog) {
  const HttpReply reply = get("/quorvel/list.cgi?l=+");
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.body, site_.directPage("l=+"));
  // Written once the response is on its way, and kept as long as a busy machine takes; a
  // FastCGI process that the web server started may have written its start line there first.
  while (readFile(running_->errorLog).find("\" \" is not a number") == std::string::npos) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

TEST_P(ExampleUnderServerTest, AnswersTheJsonListingOnceThePageScriptOffersIt) {
  const std::string page = get("/quorvel/list.cgi?f=/docs&format=json").body;
  EXPECT_TRUE(page.starts_with("<!DOCTYPE html")) << page;
  writeFile(site_.pageScript(), edited(readFile(site_.pageScript()),
                                       {{"[host]\n", "[host]\njson-listing = true\n"}}));
  expectDirectPages({{"format=json", 200}, {"f=%2fdocs&format=json", 200},
                     {"f=/.private&format=json", 400}, {"f=/nowhere&format=json", 404}},
                    "application/json");
  // The hidden names and the link out are left out; the links lead to the folder's JSON and
  // to the file through the web server.
  const std::string root = get("/quorvel/list.cgi?format=json").body;
  for (const char* left : {".secret", ".private", "passwords.txt", "link"}) {
    EXPECT_EQ(root.find(left), std::string::npos) << root;
  }
  EXPECT_NE(root.find("\"name\":\"docs\", \"type\":\"directory\""), std::string::npos) << root;
  EXPECT_NE(root.find("\"href\":\"list.cgi?f=%2fdocs&format=json\""), std::string::npos) << root;
  EXPECT_NE(root.find("\"href\":\"/files/readme.txt\""), std::string::npos) << root;
  EXPECT_EQ(get("/files/readme.txt").body, "read me\n");
  const std::string docs = get("/quorvel/list.cgi?f=%2fdocs&format=json").body;
  EXPECT_NE(docs.find("\"href\":\"/files/docs/notes%202024.txt\""), std::string::npos) << docs;
  EXPECT_EQ(get("/files/docs/notes%202024.txt").body, "notes\n");
}

// The details view at the page's own address, through the web server: UTF-8, the page's
// refusals with their statuses, and file links that the web server answers with the file.
TEST_P(ExampleUnderServerTest, AnswersTheDetailsViewAtThePagesAddress) {
  expectDirectPages({{"f=/docs&format=details", 200}, {"format=details", 200},
                     {"f=/docs/..&format=details", 400}, {"f=/.private&format=details", 400},
                     {"f=/nowhere&format=details", 404}},
                    "text/html; charset=utf-8");
  const std::string docs = get("/quorvel/list.cgi?f=/docs&format=details&sort=size").body;
  EXPECT_NE(docs.find("<a href=\"/files/docs/notes%202024.txt\""), std::string::npos) << docs;
  EXPECT_EQ(get("/files/docs/notes%202024.txt").body, "notes\n");
  EXPECT_EQ(docs.find("Download folder"), std::string::npos) << docs;
}

// Each example turned off again, as an administrator would: the server still starts (its
// configuration passes the check it makes at start: apache2ctl -t, nginx -t, lighttpd -tt),
// and the page script is nowhere to be had.
class TurnedOffExampleTest : public ExampleUnderServerTest {};

TEST_P(TurnedOffExampleTest, StartsAndNeverSendsThePageScript) {
  for (const char* target : kPageScriptAddresses) {
    SCOPED_TRACE(target);
    const HttpReply reply = get(target);
    expectNoPageScript(reply, site_);
    // Debian's own /cgi-bin/ runs the script where a CGI module is on; nothing else reaches it.
    if (!std::string_view(target).starts_with("/cgi-bin/")) {
      EXPECT_TRUE(refused(reply)) << reply.status;
    }
  }
}

// The connections a process holds besides its standard input (the listening socket).
std::size_t acceptedConnections(pid_t pid) {
  std::size_t count = 0;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    std::error_code error;
    const std::string target = fs::read_symlink(entry.path(), error).string();
    count += entry.path().filename() != "0" && target.starts_with("socket:");
  }
  return count;
}

// The first core this process may run on, as taskset names it.
std::string oneCore() {
  cpu_set_t cores;
  CPU_ZERO(&cores);
  if (::sched_getaffinity(0, sizeof cores, &cores) == 0) {
    for (int core = 0; core < CPU_SETSIZE; ++core) {
      if (CPU_ISSET(core, &cores)) return std::to_string(core);
    }
  }
  return "0";
}

// nginx keeps its connections to quorvel-cgi (the example's fastcgi_keep_conn and upstream
// keepalive); another client's kept connection, its request stalled halfway through, must hold
// up neither nginx's pages nor its own answer once the rest comes. quorvel-cgi runs on one core,
// where a thread a core would be a single thread.
TEST(KeptFastCgiConnectionsTest, ARequestStalledOnOneConnectionHoldsUpNoOther) {
  ExampleSite site;
  auto running = startNginx(site, TurnedOff::nothing, {TASKSET, "-c", oneCore(), QUORVEL_CGI});
  const pid_t program = running->socketStarted->process().pid();
  const std::string direct = site.directPage("");
  const FastCgiParameters parameters = {
      {"GATEWAY_INTERFACE", "CGI/1.1"}, {"REQUEST_METHOD", "GET"},
      {"DOCUMENT_ROOT", site.documentRoot().string()}, {"SCRIPT_NAME", "/quorvel/list.cgi"},
      {"SCRIPT_FILENAME", site.pageScript().string()}, {"QUERY_STRING", ""}};
  const std::string records = fastCgiRecords(parameters, true);
  const std::size_t half = 16 + 8 + 10;  // BEGIN_REQUEST, then a few bytes of the parameters
  FastCgiConnection stalled(site.fastCgiSocket());
  stalled.send(std::string_view(records).substr(0, half));
  for (int polls = 0; acceptedConnections(program) < 1; ++polls) {
    ASSERT_LT(polls, 30'000) << "quorvel-cgi never took the connection";
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("page " + std::to_string(round));
    const HttpReply page = httpGet(running->server->port(), "/quorvel/list.cgi");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.body, direct);
  }
  stalled.send(std::string_view(records).substr(half));
  EXPECT_EQ(splitCgiOutput(stalled.reply().out).body, direct);
  // The connection stays, and answers the next request on it.
  stalled.send(records);
  EXPECT_EQ(splitCgiOutput(stalled.reply().out).body, direct);
}

INSTANTIATE_TEST_SUITE_P(
    Debian, TurnedOffExampleTest,
    ::testing::Values(Setup{Server::nginx, Gateway::fastcgi, TurnedOff::example},
                      Setup{Server::apache, Gateway::cgi, TurnedOff::example},
                      Setup{Server::apache, Gateway::cgi, TurnedOff::module},
                      Setup{Server::apache, Gateway::fastcgi, TurnedOff::example},
                      Setup{Server::apache, Gateway::fastcgi, TurnedOff::module},
                      Setup{Server::lighttpd, Gateway::cgi, TurnedOff::example},
                      Setup{Server::lighttpd, Gateway::cgi, TurnedOff::module},
                      Setup{Server::lighttpd, Gateway::fastcgi, TurnedOff::example},
                      Setup{Server::lighttpd, Gateway::fastcgi, TurnedOff::module}),
    nameOf);

INSTANTIATE_TEST_SUITE_P(Debian, ExampleUnderServerTest,
                         ::testing::Values(Setup{Server::nginx, Gateway::fastcgi},
                                           Setup{Server::apache, Gateway::cgi},
                                           Setup{Server::apache, Gateway::fastcgi},
                                           Setup{Server::lighttpd, Gateway::cgi},
                                           Setup{Server::lighttpd, Gateway::fastcgi}),
                         nameOf);

}  // namespace
}  // namespace quorvel::test
