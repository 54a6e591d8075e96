#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "hosts/http/access_log.h"
#include "hosts/http/event_loop.h"
#include "hosts/http/gate.h"
#include "hosts/http/h2o_api.h"
#include "hosts/http/held_bytes.h"
#include "hosts/http/listener.h"
#include "hosts/http/mime_types.h"
#include "hosts/http/page_pool.h"
#include "hosts/http/passwords.h"
#include "hosts/http/request_checks.h"
#include "hosts/http/route.h"
#include "hosts/http/serve_options.h"
#include "hosts/http/serve_site.h"
#include "hosts/shared/listing_service.h"

namespace quorvel {

// `quorvel serve` on h2o: the listing page as "/list.cgi", its JSON form as "/list.json", a
// listed folder as one archive as "/archive", and the files of the mounts, GET and HEAD only.
// Event loops take the connections and send the files; listing pages are made on page threads
// and streamed back. Listens from construction until stop.
class HttpServer {
 public:
  // Throws StartError when it cannot listen, MimeTypesError without its table of types.
  // tls, when not null, outlives the server; the plain port of --tls-redirect-port then
  // answers every request with a redirect to HTTPS.
  // passwords, when not null, outlives the server: every request then needs a user of it.
  HttpServer(ServeSite site, const ServeOptions& options, ServerLog& log, SSL_CTX* tls,
             PasswordGate* passwords = nullptr);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // The addresses it listens on: those asked for, less ::1 on a machine without IPv6 when
  // the loopbacks were left to the default.
  const std::vector<std::string>& addresses() const { return addresses_; }

  struct StopReport {
    int underWay = 0;          // requests being answered when the stop began
    bool allFinished = true;   // ... and all of them finished within the grace
  };
  // Stops accepting and closes the idle connections; lets the requests under way finish for
  // up to `grace`, then ends what is left.
  StopReport stop(std::chrono::milliseconds grace);

 private:
  struct Handler;
  struct Logger;
  struct Routes;
  // h2o's settings, shared by every loop and disposed of once nothing uses them.
  struct Settings {
    Settings() { h2o_config_init(&config); }
    ~Settings() { h2o_config_dispose(&config); }
    Settings(const Settings&) = delete;
    Settings& operator=(const Settings&) = delete;
    h2o_globalconf_t config;
  };

  void configure();
  std::vector<std::vector<Listening>> openAll(const ServeOptions& options, int loops);

  static int onRequest(h2o_handler_t* handler, h2o_req_t* req) noexcept;
  static void onFinished(h2o_logger_t* logger, h2o_req_t* req) noexcept;
  void answer(h2o_req_t* req) noexcept;
  void dispatch(h2o_req_t* req, const RequestTarget& target);
  void logFinished(h2o_req_t* req) noexcept;

  ServeSite site_;
  const quorvel::Settings listingSettings_;
  const std::vector<std::string> baseNames_;  // of site_.basePath, which requests begin with
  const ListedTree listedTree_;
  // What the listing lists and the server sends, by one rule.
  ListingSite listing_;
  // Folders stay read between requests until they change, and finished pages until a folder
  // they show changes; neither with --no-cache, no pages with --page-cache-bytes 0.
  const ListingService listings_;
  const MimeTypes types_{MimeTypes::kSystemTable};
  const int port_;
  const int redirectPort_;  // 0: none
  const bool archives_;
  const std::uint64_t mostArchiveEntries_;
  ServerLog& log_;
  const HeldBytes held_;
  const TrustedProxies proxies_;
  std::vector<std::string> addresses_;
  Settings settings_;
  std::unique_ptr<LoopsShared> shared_;
  // The members below go before those above: the page threads are joined while the routes
  // and the site they read are still there.
  std::unique_ptr<ServeShared> serve_;
  std::unique_ptr<Routes> routes_;
  std::unique_ptr<PagePool> pages_;
  std::unique_ptr<Gate> gate_;
  std::vector<std::unique_ptr<EventLoop>> loops_;
  bool stopped_ = false;
};

}  // namespace quorvel
