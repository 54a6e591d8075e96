#include "hosts/http/http_server.h"

#include <malloc.h>

#include "hosts/http/archive_handler.h"
#include "hosts/http/chunked_body.h"
#include "hosts/http/dav_handler.h"
#include "hosts/http/file_handlers.h"
#include "hosts/http/listing_handler.h"
#include "hosts/http/request_head_hook.h"
#include "hosts/http/responses.h"

namespace quorvel {

struct HttpServer::Handler {
  h2o_handler_t handler;  // first: h2o calls back with its address
  HttpServer* server;
};

struct HttpServer::Logger {
  h2o_logger_t logger;  // first: h2o calls back with its address
  HttpServer* server;
};

// The route table: a handler for each path the server answers itself, then the folders and
// the files of the mounts.
struct HttpServer::Routes {
  Routes(const ServeShared& shared, bool archives, std::uint64_t mostArchiveEntries,
         const MimeTypes& types)
      : page(shared, ListingKind::page, archives), json(shared, ListingKind::json),
        archive(shared, mostArchiveEntries), folder(shared), file(shared, folder, types),
        dav(shared, types) {
    if (archives) table.push_back({kArchivePath, &archive});
  }

  // The gate lets WebDAV's methods through only when it is on.
  RouteHandler& handlerFor(const h2o_req_t* req, const RoutedRequest& request) {
    if (isDavMethod(view(req->input.method))) return dav;
    for (const auto& [path, handler] : table) {
      if (path == request.path) return *handler;
    }
    // A path that ends in "/" names a folder: a file of that name is as missing as it is to
    // the kernel.
    if (!request.names.empty() && request.target.path.ends_with('/')) return folder;
    return file;
  }

  ListingHandler page, json;
  ArchiveHandler archive;
  FolderRedirect folder;
  FileHandler file;
  DavHandler dav;
  std::vector<std::pair<std::string_view, RouteHandler*>> table = {{kPagePath, &page},
                                                                   {kJsonPath, &json}};
};

namespace {

using namespace std::chrono_literals;

// Between two requests a client may think for a minute; heads and bodies have their own
// limits (ConnectionLimits), kept by each loop.
constexpr std::uint64_t kIdleMilliseconds = 60'000;
// No request of this server has a body; one announced is read only to keep the connection.
constexpr std::size_t kMostBodyBytes = 1 << 20;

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
      listingSettings_(site_.listingSettings()),
      baseNames_(site_.basePath.empty() ? std::vector<std::string>()
                                        : decodeRequestPath(site_.basePath).value()),
      listedTree_(site_),
      listing_{.settings = &listingSettings_,
               .identity = nullptr,
               .rule = site_.reachability(),
               .mapper = site_.mapper(),
               .pageFolder = pageFolderOf(site_.address(kPagePath))},
      listings_(options.folderCache ? std::make_shared<FolderCache>() : nullptr,
                options.folderCache && options.pageCacheBytes > 0
                    ? std::make_shared<PageCache>(options.pageCacheBytes)
                    : nullptr),
      port_(options.port),
      redirectPort_(tls ? options.tlsRedirectPort : 0),
      archives_(options.archives),
      mostArchiveEntries_(options.maxArchiveEntries),
      log_(log),
      held_(site_.settings.maxPageBytes),
      proxies_(options.trustedProxies) {
  if (!requestHeadHookInstalled()) throw StartError("h2o does not call the request screen");
  if (!chunkedBodyHookInstalled()) throw StartError("h2o does not call the chunked body's reader");
  tuneMalloc();
  configure();
  const int loops = loopThreads(options);
  std::vector<std::vector<Listening>> listening = openAll(options, loops);
  shared_ = std::make_unique<LoopsShared>(settings_.config, tls, options.maxConnections,
                                          options.maxClientConnections, proxies_, log_);
  pages_ = std::make_unique<PagePool>(pageThreads(options));
  listing_.spare = pages_.get();
  serve_ = std::make_unique<ServeShared>(
      ServeShared{site_, listedTree_, listing_, listings_, *pages_, held_, log_, proxies_});
  routes_ = std::make_unique<Routes>(*serve_, archives_, mostArchiveEntries_, types_);
  gate_ = std::make_unique<Gate>(
      GateRules{tls != nullptr, port_, options.allowedHosts, passwords, options.webdav,
                options.mostFailedLogins, &proxies_},
      log_,
      [this](h2o_req_t* req, const RequestTarget& target) { dispatch(req, target); });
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
    gate_->admit(req, connection);
  } catch (...) {
    std::string line;
    try {
      line = requestLine(req);
    } catch (...) {
      // The log line goes without it.
    }
    answerFailure(req, log_, std::current_exception(), line);
  }
}

void HttpServer::dispatch(h2o_req_t* req, const RequestTarget& target) {
  std::optional<std::vector<std::string>> names = decodeRequestPath(target.path);
  if (!names) return sendStatus(req, 400);
  if (!baseNames_.empty()) {
    if (names->size() < baseNames_.size() ||
        !std::equal(baseNames_.begin(), baseNames_.end(), names->begin())) {
      return sendStatus(req, 404);
    }
    // The prefix alone is the frameset's folder, whose relative links need the slash.
    if (names->size() == baseNames_.size() && !target.path.ends_with('/')) {
      const std::string query = target.query.empty() ? "" : "?" + std::string(target.query);
      addHeader(req, "location", site_.address("/") + query);
      return sendStatus(req, 308);
    }
    names->erase(names->begin(), names->begin() + static_cast<std::ptrdiff_t>(baseNames_.size()));
  }
  // Whatever answers it, a file or a folder, a path the listing can never show is missing.
  if (listedTree_.excludes(*names)) return sendStatus(req, 404);
  RoutedRequest request{target, std::move(*names), {}};
  request.path = joinRequestPath(request.names);
  routes_->handlerFor(req, request).answer(req, request);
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
    const std::optional<IpAddress> client = clientAddress(req, proxies_);
    log_.access({client ? client->text() : connection.client, req->processed_at.at.tv_sec,
                 std::move(line),
                 req->res.status, req->bytes_sent,
                 requestHeader(req, "referer", HeaderLines::first),
                 requestHeader(req, "user-agent", HeaderLines::first), connection.user});
  } catch (...) {
    // A lost log line is no reason to end the server.
  }
}

}  // namespace quorvel
