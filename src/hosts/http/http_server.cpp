#include "hosts/http/http_server.h"

#include <arpa/inet.h>
#include <malloc.h>
#include <sys/stat.h>

#include <atomic>
#include <ctime>
#include <memory>

#include "component/listing.h"
#include "core/escaping.h"
#include "core/text.h"
#include "hosts/http/archive_download.h"
#include "hosts/http/file_conditions.h"
#include "hosts/http/file_request.h"
#include "hosts/http/request_checks.h"
#include "hosts/http/request_head_hook.h"
#include "hosts/http/responses.h"
#include "hosts/posix/posix_file_system.h"
#include "hosts/posix/posix_path_style.h"
#include "hosts/shared/page_run.h"

namespace quorvel {

// A listing page, made on a page thread: the page, or what ended it unexpectedly, or
// nothing when the pages held already took the memory they may.
struct PageOutcome {
  PageRun run;
  KeptPagePtr kept;  // the page as the page cache keeps it, in place of run's pieces
  std::string_view type;
  std::exception_ptr failure;
  bool overBudget = false;
  std::shared_ptr<void> hold;  // the page's share of the pages held, given back when dropped
};

// How an archive's walk began, made on a page thread.
struct ArchiveStart {
  TreeWalk::Start start = TreeWalk::Start::walking;
  std::exception_ptr failure;
};

// The bytes of the pages made and not yet sent, for all connections.
struct HttpServer::PagesHeld {
  std::atomic<std::size_t> bytes = 0;
};

struct HttpServer::Handler {
  h2o_handler_t handler;  // first: h2o calls back with its address
  HttpServer* server;
};

struct HttpServer::Logger {
  h2o_logger_t logger;  // first: h2o calls back with its address
  HttpServer* server;
};

namespace {

using namespace std::chrono_literals;

constexpr std::string_view kPagesOverBudget = "answering 503: the pages and downloads not yet "
                                              "sent hold four times the largest page";
// Slow readers may keep many pages and downloads waiting: one is begun only while those held
// take less than this many of the largest page, so that memory stays bounded by the bound on
// a page, not by the number of connections.
constexpr std::size_t kPagesHeldInLargest = 4;
constexpr std::string_view kPageType = "text/html; charset=ISO-8859-1";
constexpr std::string_view kJsonType = "application/json";
// Between two requests a client may think for a minute; heads and bodies have their own
// limits (ConnectionLimits), kept by each loop.
constexpr std::uint64_t kIdleMilliseconds = 60'000;
// No request of this server has a body; one announced is read only to keep the connection.
constexpr std::size_t kMostBodyBytes = 1 << 20;

std::string joinPath(const std::vector<std::string>& names) {
  std::string path;
  for (const std::string& name : names) path += "/" + name;
  return path.empty() ? "/" : path;
}

// What an exception says; one of no standard type says nothing.
std::string errorText(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "an exception of unknown type";
  }
}

bool isExhausted(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const FileSystemExhausted&) {
    return true;
  } catch (...) {
    return false;
  }
}

int statusOf(HeadProblem problem) {
  switch (problem) {
    case HeadProblem::targetTooLong:
      return 414;
    case HeadProblem::fieldsTooLarge:
      return 431;
    default:
      return 400;
  }
}

// The Host header, or nullopt when the request had none and h2o put its host's name there.
std::optional<std::string_view> hostOf(const h2o_req_t* req) {
  const h2o_iovec_t host = req->input.authority;
  if (!host.base || (req->hostconf && host.base == req->hostconf->authority.hostport.base)) {
    return std::nullopt;
  }
  return view(host);
}

// The client's address as a log shows it: an IPv4 client of a dual-stack socket as IPv4.
std::string peerAddress(h2o_socket_t* socket) {
  sockaddr_storage address{};
  socklen_t length = h2o_socket_getpeername(socket, reinterpret_cast<sockaddr*>(&address));
  char text[INET6_ADDRSTRLEN] = "-";
  if (length != 0 && address.ss_family == AF_INET6) {
    const in6_addr& v6 = reinterpret_cast<sockaddr_in6*>(&address)->sin6_addr;
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
      inet_ntop(AF_INET, v6.s6_addr + 12, text, sizeof text);
    } else {
      inet_ntop(AF_INET6, &v6, text, sizeof text);
    }
  } else if (length != 0 && address.ss_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&address)->sin_addr, text, sizeof text);
  }
  return text;
}

// The frameset's address of the folder these names lead to, when it lies in the listed tree
// (a starting directory of "/files": /files/docs/2004 is /?f=/docs/2004, /files the root);
// nullopt outside it. A relative starting directory lies beside the page, in "/".
std::optional<std::string> framesetAddress(std::string_view startingDirectory,
                                           const std::vector<std::string>& names) {
  std::vector<std::string> start;
  for (const std::string& name : split(startingDirectory, '/')) {
    if (!name.empty() && name != ".") start.push_back(name);
  }
  if (names.size() < start.size() || !std::equal(start.begin(), start.end(), names.begin())) {
    return std::nullopt;
  }
  std::string folder;
  for (auto name = names.begin() + start.size(); name != names.end(); ++name) {
    folder += "/" + *name;
  }
  if (folder.empty()) return "/";
  // A folder that the listing would refuse to open is no address of it.
  if (folderParameterRefusal(folder, PosixPathStyle::instance()) != Refusal::none) {
    return std::nullopt;
  }
  return "/?f=" + encodeUrlPath(folder);
}

// A page's buffers below 8 MiB come from malloc's arenas, which keep up to 32 MiB free each,
// so that they are not given back to the kernel and faulted in again for every page; eight
// arenas bound what the page threads keep, and are still enough that threads building pages
// at once seldom wait for each other's allocations.
void tuneMalloc() {
  mallopt(M_ARENA_MAX, 8);
  mallopt(M_MMAP_THRESHOLD, 8 << 20);
  mallopt(M_TRIM_THRESHOLD, 32 << 20);
}

}  // namespace

HttpServer::HttpServer(ServeSite site, const ServeOptions& options, ServerLog& log, SSL_CTX* tls,
                       PasswordGate* passwords)
    : site_(std::move(site)),
      mapper_(site_.mapper()),
      reach_(site_.reachability()),
      port_(options.port),
      redirectPort_(tls ? options.tlsRedirectPort : 0),
      archives_(options.archives),
      allowedHosts_(options.allowedHosts),
      tls_(tls),
      passwords_(passwords),
      log_(log),
      pagesHeld_(std::make_shared<PagesHeld>()),
      folderCache_(options.folderCache ? std::make_shared<FolderCache>() : nullptr),
      pageCache_(folderCache_ && options.pageCacheBytes > 0
                     ? std::make_shared<PageCache>(options.pageCacheBytes)
                     : nullptr) {
  if (!requestHeadHookInstalled()) throw StartError("h2o does not call the request screen");
  tuneMalloc();
  configure();
  const int loops = loopThreads(options);
  std::vector<std::vector<Listening>> listening = openAll(options, loops);
  shared_ = std::make_unique<LoopsShared>(settings_.config, tls_, options.maxConnections, log_);
  for (int i = 0; i < loops; ++i) files_.push_back(std::make_unique<FileSender>(settings_.config));
  pages_ = std::make_unique<PagePool>(pageThreads(options));
  if (passwords_) passwordChecks_ = std::make_unique<PagePool>(1);
  try {
    for (int i = 0; i < loops; ++i) {
      loops_.push_back(std::make_unique<EventLoop>(*shared_, i, std::move(listening[i])));
      loops_.back()->start();
    }
  } catch (...) {
    stop(0ms);
    throw;
  }
}

// The members go in the reverse order of their making: the page threads are joined while the
// site they read is still there, h2o's settings disposed of last.
HttpServer::~HttpServer() { stop(0ms); }

// One host, one path, the server's handler and its access log. h2o's own file cache is off:
// the files it opens are "/proc/self/fd/N", whose numbers other files take next.
void HttpServer::configure() {
  h2o_globalconf_t& config = settings_.config;
  config.server_name = h2o_iovec_init(H2O_STRLIT(""));
  config.http1.req_timeout = kIdleMilliseconds;
  config.http1.upgrade_to_http2 = 0;
  config.max_request_entity_size = kMostBodyBytes;
  config.filecache.capacity = 0;
  h2o_hostconf_t* host =
      h2o_config_register_host(&config, h2o_iovec_init(H2O_STRLIT("default")), 65535);
  h2o_pathconf_t* path = h2o_config_register_path(host, "/", 0);
  auto* handler = reinterpret_cast<Handler*>(h2o_create_handler(path, sizeof(Handler)));
  handler->handler.on_req = &HttpServer::onRequest;
  handler->server = this;
  auto* logger = reinterpret_cast<Logger*>(h2o_create_logger(path, sizeof(Logger)));
  logger->logger.log_access = &HttpServer::onFinished;
  logger->server = this;
}

// Every address gets a listener for each loop on each port; a loopback of the default that
// this machine lacks (no IPv6) is left out.
std::vector<std::vector<Listening>> HttpServer::openAll(const ServeOptions& options, int loops) {
  std::vector<std::vector<Listening>> byLoop(loops);
  std::optional<StartError> skipped;
  for (const std::string& address : listenAddresses(options)) {
    std::vector<UniqueFd> listeners, redirecting;
    try {
      listeners = openListeners(address, port_, loops);
      if (redirectPort_ != 0) redirecting = openListeners(address, redirectPort_, loops);
    } catch (const StartError& error) {
      if (!options.bind.empty() || !isMissingAddress(error)) throw;
      skipped = error;
      continue;
    }
    addresses_.push_back(address);
    for (int i = 0; i < loops; ++i) {
      byLoop[i].push_back({address, port_, false, std::move(listeners[i])});
      if (redirectPort_ != 0) {
        byLoop[i].push_back({address, redirectPort_, true, std::move(redirecting[i])});
      }
    }
  }
  if (addresses_.empty() && skipped) throw *skipped;
  return byLoop;
}

HttpServer::StopReport HttpServer::stop(std::chrono::milliseconds grace) {
  if (stopped_) return {};
  stopped_ = true;
  for (auto& loop : loops_) loop->beginStop();
  std::unique_lock lock(shared_->mutex);
  auto drained = [this] { return shared_->loopsRunning == 0; };
  const bool allFinished = shared_->drained.wait_for(lock, grace, drained);
  if (!allFinished) {
    for (auto& loop : loops_) loop->cutOff();
    shared_->drained.wait(lock, drained);
  }
  lock.unlock();
  for (auto& loop : loops_) loop->join();
  return {shared_->underWay, allFinished};
}

// h2o's C code calls these two: no exception may cross into it.
int HttpServer::onRequest(h2o_handler_t* handler, h2o_req_t* req) noexcept {
  reinterpret_cast<Handler*>(handler)->server->answer(req);
  return 0;
}

void HttpServer::onFinished(h2o_logger_t* logger, h2o_req_t* req) noexcept {
  reinterpret_cast<Logger*>(logger)->server->logFinished(req);
}

void HttpServer::answer(h2o_req_t* req) noexcept {
  Connection& connection = connectionOf(req);
  connection.watch.requestStarted(connection.progress(), connection.loop.now());
  try {
    route(req, connection);
  } catch (...) {
    std::string line;
    try {
      line = requestLine(req);
    } catch (...) {
      // The log line goes without it.
    }
    answerFailure(req, std::current_exception(), line);
  }
}

void HttpServer::route(h2o_req_t* req, Connection& connection) {
  connection.user.clear();
  const std::string_view target = view(req->input.path);
  if (std::optional<RefusedHead> refused = takeRefusedHead(target)) {
    connection.refusedRequestLine = std::move(refused->requestLine);
    req->http1_is_persistent = 0;
    return sendStatus(req, statusOf(refused->problem));
  }
  const std::string_view method = view(req->input.method);
  if (method != "GET" && method != "HEAD") {
    addHeader(req, "allow", "GET, HEAD");
    return sendStatus(req, 405);
  }
  const bool secure = tls_ && !connection.listening.redirectsToTls;
  const std::optional<RequestTarget> parsed = parseRequestTarget(target, secure);
  const auto host = parsed && parsed->authority ? parsed->authority : hostOf(req);
  // HTTP/1.1 requires a host (RFC 9112, section 3.2); HTTP/1.0 may leave it out.
  if (!host && req->version >= 0x101) return sendStatus(req, 400);
  const Listening& listening = connection.listening;
  if (!parsed || !isAllowedHost(host, listening.address, listening.port, allowedHosts_)) {
    return sendStatus(req, 400);
  }
  if (listening.redirectsToTls) return redirectToTls(req, host, listening, *parsed);
  // Every path below, whatever it names, is behind the password.
  if (!passwords_) return dispatch(req, connection, *parsed);
  const std::optional<std::string> authorization =
      requestHeader(req, "authorization", HeaderLines::first);
  std::optional<std::string_view> given;
  if (authorization) given = *authorization;
  switch (passwords_->verdict(given, connection.user)) {
    case PasswordGate::Verdict::in: return dispatch(req, connection, *parsed);
    case PasswordGate::Verdict::out: return refuseUnknown(req);
    case PasswordGate::Verdict::check:
      return checkPassword(req, connection, *parsed, *authorization);
  }
}

void HttpServer::dispatch(h2o_req_t* req, Connection& connection, const RequestTarget& parsed) {
  std::optional<std::vector<std::string>> names = decodeRequestPath(parsed.path);
  if (!names) return sendStatus(req, 400);
  const std::string path = joinPath(*names);
  if (path == kPagePath || path == kJsonPath) {
    return answerPage(req, connection, parsed.query, path == kJsonPath);
  }
  if (archives_ && path == kArchivePath) return answerArchive(req, connection, parsed.query);
  // A path that ends in "/" names a folder: a file of that name is as missing as it is to
  // the kernel.
  if (!names->empty() && parsed.path.ends_with('/')) return answerFolder(req, *names);
  if (names->empty()) names->push_back(site_.settings.framesetFilename);
  answerFile(req, std::move(*names));
}

void HttpServer::refuseUnknown(h2o_req_t* req) {
  addHeader(req, "www-authenticate", kAuthenticate);
  sendStatus(req, 401);
}

// Credentials not seen before are hashed on a thread of their own, never on the loop: a flood
// of wrong passwords then takes that one thread, not the loops' other clients nor the pages.
// The request goes on, on its loop, once the hash has told.
// The target's views point into the request, which outlives the check.
void HttpServer::checkPassword(h2o_req_t* req, Connection& connection, RequestTarget target,
                               std::string authorization) {
  std::weak_ptr<int> alive = connection.alive;
  Mailbox::Address mailbox = connection.loop.mailbox();
  passwordChecks_->submit([this, req, alive, mailbox, target,
                           authorization = std::move(authorization)] {
    if (alive.expired()) return;
    auto user = std::make_shared<std::optional<std::string>>();
    try {
      *user = passwords_->user(authorization);
    } catch (...) {
      // Memory ran out: the request is refused.
    }
    try {
      mailbox.post([this, req, alive, target, user] {
        if (!alive.expired()) letInOrRefuse(req, target, std::move(*user));
      });
    } catch (...) {
      // Memory ran out: the connection is cut once it has waited its longest.
    }
  });
  connection.watch.awaitingPage(true, connection.loop.now());
}

void HttpServer::letInOrRefuse(h2o_req_t* req, const RequestTarget& target,
                               std::optional<std::string> user) noexcept {
  Connection& connection = connectionOf(req);
  connection.watch.awaitingPage(false, connection.loop.now());
  try {
    if (!user) return refuseUnknown(req);
    connection.user = std::move(*user);
    dispatch(req, connection, target);
  } catch (...) {
    answerFailure(req, std::current_exception(), requestLine(req));
  }
}

// To the same host and target on the HTTPS port; a request without a host goes to the address
// it came to.
void HttpServer::redirectToTls(h2o_req_t* req, std::optional<std::string_view> host,
                               const Listening& listening, const RequestTarget& target) {
  const auto parts = host ? splitHostPort(*host) : std::nullopt;
  const std::string name = parts && isHostName(parts->first) ? std::string(parts->first)
                                                             : urlHost(listening.address);
  std::string location = "https://" + name + (port_ == 443 ? "" : ":" + std::to_string(port_)) +
                         asUriText(target.path);
  if (!target.query.empty()) location += "?" + asUriText(target.query);
  addHeader(req, "location", location);
  sendStatus(req, 308);
}

// A page the page cache holds goes out at once, from this loop: looking at its folders costs
// a few system calls each, less than the hand-over to a page thread. Any other page is made
// on a page thread and handed back to this loop to be sent; the loop goes on with its other
// connections meanwhile. A connection gone by then takes nothing. The JSON listing is not
// kept: it is asked for far less often than the page.
void HttpServer::answerPage(h2o_req_t* req, Connection& connection, std::string_view query,
                            bool json) {
  auto request = makePageRequest(query, std::string(json ? kJsonPath : kPagePath));
  const bool keepable = pageCache_ && !json;
  std::string key = keepable ? pageKey(*request) : std::string();
  if (keepable) {
    if (KeptPagePtr page = keptPage(key)) {
      return sendSharedPieces(req, page->status(), kPageType, page->pieces(), page);
    }
  }
  std::weak_ptr<int> alive = connection.alive;
  Mailbox::Address mailbox = connection.loop.mailbox();
  pages_->submit([this, req, alive, mailbox, request = std::move(request), key = std::move(key),
                  json, line = requestLine(req), wanted = pages_->pageWanted()] {
    if (alive.expired()) return;
    auto outcome = std::make_shared<PageOutcome>(makePage(request, key, json));
    try {
      mailbox.post([this, req, alive, outcome, line, wanted] {
        if (!alive.expired()) deliverPage(req, *outcome, line);
      });
    } catch (...) {
      // Memory ran out: the connection is cut once it has waited its longest.
    }
  });
  connection.watch.awaitingPage(true, connection.loop.now());
}

PageOutcome HttpServer::makePage(const std::shared_ptr<BasicRequest>& request,
                                 const std::string& key, bool json) const noexcept {
  PageOutcome outcome;
  outcome.type = json ? kJsonType : kPageType;
  if (overBudget()) {
    outcome.overBudget = true;
    return outcome;
  }
  try {
    auto make = [&](std::shared_ptr<FolderReads> reads) {
      // The JSON listing shows subfolder times, which the folder cache does not keep fresh.
      return runPage(request, pageServer(json ? nullptr : folderCache_, std::move(reads)),
                     [this](List& list) { applySettings(list); }, site_.settings.maxPageBytes,
                     {.json = json, .folderLinkEnd = ""});
    };
    MadePage made = makeKeptPage(json ? nullptr : pageCache_.get(), key, nullptr,
                                 site_.settings.timeScript, make,
                                 [this](const FolderReads& reads) { return unchanged(reads); });
    outcome.run = std::move(made.run);
    outcome.kept = std::move(made.kept);
    outcome.hold = holdBytes(outcome.kept ? outcome.kept->size() : totalSize(outcome.run.pieces));
  } catch (...) {
    outcome.failure = std::current_exception();
  }
  return outcome;
}

bool HttpServer::overBudget() const {
  return pagesHeld_->bytes.load() >= kPagesHeldInLargest * site_.settings.maxPageBytes;
}

// The bytes count among those held until the token is dropped.
std::shared_ptr<void> HttpServer::holdBytes(std::size_t bytes) const {
  pagesHeld_->bytes += bytes;
  return std::shared_ptr<void>(nullptr, [held = pagesHeld_, bytes](void*) {
    held->bytes -= bytes;
  });
}

KeptPagePtr HttpServer::keptPage(const std::string& key) const {
  return pageCache_->find(key, nullptr,
                          [this](const FolderReads& reads) { return unchanged(reads); });
}

bool HttpServer::unchanged(const FolderReads& reads) const {
  return PosixFileSystem::unchanged(reach_, folderCache_.get(), reads);
}

std::shared_ptr<BasicServer> HttpServer::pageServer(std::shared_ptr<FolderCache> cache,
                                                    std::shared_ptr<FolderReads> reads) const {
  auto fileSystems = [reach = reach_, cache = std::move(cache), reads = std::move(reads),
                      spare = pages_.get()] {
    return std::make_unique<PosixFileSystem>(reach, cache, reads, spare);
  };
  return std::make_shared<BasicServer>(mapper_, pageFolderOf(kPagePath), fileSystems,
                                       PosixPathStyle::instance());
}

void HttpServer::applySettings(List& list) const { quorvel::applySettings(site_.settings, list); }

// The walk begins on a page thread as a page would: f is checked and its folder opened there,
// not on the loop. A whole tree read once would fill the folder cache with folders that no
// page asked for, so the archive reads its folders afresh.
void HttpServer::answerArchive(h2o_req_t* req, Connection& connection, std::string_view query) {
  std::shared_ptr<BasicRequest> request = makePageRequest(query, std::string(kPagePath));
  const auto formatValue = request->QueryString("format");
  const std::optional<ArchiveFormat> format = archiveFormatNamed(formatValue.value_or(""));
  if (!format) return sendAnswer(req, kUnknownArchiveFormat);
  const std::string fileName =
      archiveFileName(request->QueryString("f").value_or(""), site_.settings.startingDirectory,
                      *format);
  if (overBudget()) {
    log_.throttledError(kPagesOverBudget);
    return sendStatus(req, 503);
  }
  std::shared_ptr<void> hold = holdBytes(kDownloadBytes);
  std::weak_ptr<int> alive = connection.alive;
  Mailbox::Address mailbox = connection.loop.mailbox();
  pages_->submit([this, req, alive, mailbox, request, format = *format, fileName, hold,
                  line = requestLine(req)] {
    if (alive.expired()) return;
    std::shared_ptr<FolderArchive> archive;
    auto start = std::make_shared<ArchiveStart>();
    try {
      archive = std::make_shared<FolderArchive>(request, pageServer(nullptr, nullptr),
                                                [this](List& list) { applySettings(list); },
                                                reach_, format);
      start->start = archive->start();
    } catch (...) {
      start->failure = std::current_exception();
    }
    try {
      mailbox.post([this, req, alive, archive, start, format, fileName, hold, line] {
        if (!alive.expired()) deliverArchive(req, archive, *start, {format, fileName, hold}, line);
      });
    } catch (...) {
      // Memory ran out: the connection is cut once it has waited its longest.
    }
  });
  connection.watch.awaitingPage(true, connection.loop.now());
}

void HttpServer::deliverArchive(h2o_req_t* req, std::shared_ptr<FolderArchive> archive,
                                const ArchiveStart& start, const ArchiveAnswer& answer,
                                const std::string& line) noexcept {
  Connection& connection = connectionOf(req);
  connection.watch.awaitingPage(false, connection.loop.now());
  if (start.failure) return answerFailure(req, start.failure, line);
  try {
    if (start.start != TreeWalk::Start::walking) {
      const AnswerText refusal = archiveRefusal(start.start);
      if (refusal.status == 500) log_.error(line + ": " + std::string(refusal.body));
      return sendAnswer(req, refusal);
    }
    auto failed = [this, line](const std::exception_ptr& error) {
      try {
        log_.error(line + ": the archive broke off: " + errorText(error));
      } catch (...) {
        // The client sees the archive broken in any case.
      }
    };
    sendArchive(req, std::move(archive), archiveContentType(answer.format), answer.fileName,
                *pages_, failed, answer.hold);
  } catch (...) {
    answerFailure(req, std::current_exception(), line);
  }
}

void HttpServer::deliverPage(h2o_req_t* req, PageOutcome& outcome,
                             const std::string& line) noexcept {
  Connection& connection = connectionOf(req);
  connection.watch.awaitingPage(false, connection.loop.now());
  if (outcome.failure) return answerFailure(req, outcome.failure, line);
  try {
    if (outcome.overBudget) {
      log_.throttledError(kPagesOverBudget);
      return sendStatus(req, 503);
    }
    if (outcome.run.status == 503) {
      log_.throttledError(kOutOfDescriptors);
    } else if (outcome.run.failed) {
      log_.error(line + ": " + outcome.run.errorDetail);
    }
  } catch (...) {
    // The page still goes out.
  }
  try {
    if (const KeptPagePtr& page = outcome.kept) {
      sendSharedPieces(req, page->status(), outcome.type, page->pieces(), page,
                       std::move(outcome.hold));
    } else {
      sendPieces(req, outcome.run.status, outcome.type, std::move(outcome.run.pieces),
                 std::move(outcome.hold));
    }
  } catch (...) {
    answerFailure(req, std::current_exception(), line);
  }
}

// The file that the reachability rule opened is the one sent: h2o gets that open file, never
// its path to resolve again.
void HttpServer::answerFile(h2o_req_t* req, std::vector<std::string> names) {
  std::optional<ServableFile> file = reach_.servableFile(mapper_.map(joinPath(names), "/"));
  if (!file) return answerFolder(req, names);
  sendFile(req, *file);
}

// A folder's URL, as people paste it, opens the frameset on that folder; only a folder that
// the listing shows: one that it hides is as missing as a hidden file.
void HttpServer::answerFolder(h2o_req_t* req, const std::vector<std::string>& names) {
  const auto address = framesetAddress(site_.settings.startingDirectory, names);
  const auto folder =
      address ? reach_.reachFolder(mapper_.map(joinPath(names), "/")) : std::nullopt;
  const Hiding hiding{site_.settings.hideHiddenSystemFiles, site_.settings.hideHiddenFolders};
  if (!folder || hiding.hidesFolder(folderAttributes(*folder))) return sendStatus(req, 404);
  addHeader(req, "location", *address);
  sendStatus(req, 302);
}

// The preconditions and the range are decided here, as RFC 9110 orders them, and then taken
// out of the request: h2o's handler would answer them again by narrower rules of its own.
void HttpServer::sendFile(h2o_req_t* req, const ServableFile& file) {
  const FileVerdict verdict = fileVerdict(RequestedConditions(req).conditions(), file.status);
  removeRequestHeaders(req, kEvaluatedHeaders);
  if (verdict == FileVerdict::notModified) return sendNotModified(req, entityTag(file.status));
  if (verdict == FileVerdict::preconditionFailed) return sendStatus(req, 412);
  if (verdict == FileVerdict::wholeFile) {
    removeRequestHeaders(req, std::array<std::string_view, 1>{"range"});
  }
  const std::string type(types_.typeOf(file.realPath));
  addCommonHeaders(req);
  if (!files_[EventLoop::current().index()]->send(req, file.descriptor.get(), type)) {
    req->res.headers = {};
    sendStatus(req, 404);
  }
}

// The reply only says that the request failed; the log, written first, says what failed.
// Without descriptors the service is unavailable for a moment, which may recur many times a
// second.
void HttpServer::answerFailure(h2o_req_t* req, const std::exception_ptr& error,
                               const std::string& line) noexcept {
  const bool exhausted = isExhausted(error);
  try {
    exhausted ? log_.throttledError(kOutOfDescriptors) : log_.error(line + ": " + errorText(error));
  } catch (...) {
    // The failure goes unlogged; the client still gets its answer.
  }
  try {
    req->res.headers = {};
    sendStatus(req, exhausted ? 503 : 500);
  } catch (...) {
    // Not even that could be sent, as when memory ran out: the connection is cut once it has
    // waited its longest.
  }
}

void HttpServer::logFinished(h2o_req_t* req) noexcept {
  Connection& connection = connectionOf(req);
  connection.watch.requestFinished(connection.progress());
  // After a stop began no connection waits for another request.
  if (connection.loop.stopping()) connection.cut();
  if (!log_.accessOn()) return;
  try {
    std::string line = connection.refusedRequestLine.empty()
                           ? requestLine(req)
                           : std::exchange(connection.refusedRequestLine, {});
    log_.access({peerAddress(connection.socket), req->processed_at.at.tv_sec, std::move(line),
                 req->res.status, req->bytes_sent,
                 requestHeader(req, "referer", HeaderLines::first),
                 requestHeader(req, "user-agent", HeaderLines::first), connection.user});
  } catch (...) {
    // A lost log line is no reason to end the server.
  }
}

}  // namespace quorvel
