#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hosts/archive/folder_archive.h"
#include "hosts/http/access_log.h"
#include "hosts/http/event_loop.h"
#include "hosts/http/file_sender.h"
#include "hosts/http/h2o_api.h"
#include "hosts/http/listener.h"
#include "hosts/http/mime_types.h"
#include "hosts/http/page_pool.h"
#include "hosts/http/passwords.h"
#include "hosts/http/request_checks.h"
#include "hosts/http/serve_options.h"
#include "hosts/http/serve_site.h"
#include "hosts/cache/folder_cache.h"
#include "hosts/cache/page_cache.h"
#include "hosts/posix/reachability.h"
#include "hosts/shared/virtual_paths.h"

namespace quorvel {

struct PageOutcome;
struct ArchiveStart;
struct ArchiveAnswer;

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
  struct PagesHeld;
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
  void route(h2o_req_t* req, Connection& connection);
  void dispatch(h2o_req_t* req, Connection& connection, const RequestTarget& parsed);
  static void refuseUnknown(h2o_req_t* req);
  void checkPassword(h2o_req_t* req, Connection& connection, RequestTarget target,
                     std::string authorization);
  void letInOrRefuse(h2o_req_t* req, const RequestTarget& target,
                     std::optional<std::string> user) noexcept;
  void redirectToTls(h2o_req_t* req, std::optional<std::string_view> host,
                     const Listening& listening, const RequestTarget& target);
  void answerPage(h2o_req_t* req, Connection& connection, std::string_view query, bool json);
  // key: the request's page key, made on the loop for the page cache's look-up; empty when
  // the page is not kept (the JSON listing, or no page cache).
  PageOutcome makePage(const std::shared_ptr<BasicRequest>& request, const std::string& key,
                       bool json) const noexcept;
  KeptPagePtr keptPage(const std::string& key) const;
  bool unchanged(const FolderReads& reads) const;
  std::shared_ptr<BasicServer> pageServer(std::shared_ptr<FolderCache> cache,
                                          std::shared_ptr<FolderReads> reads) const;
  void applySettings(List& list) const;
  void answerArchive(h2o_req_t* req, Connection& connection, std::string_view query);
  void deliverArchive(h2o_req_t* req, std::shared_ptr<FolderArchive> archive,
                      const ArchiveStart& start, const ArchiveAnswer& answer,
                      const std::string& line) noexcept;
  bool overBudget() const;
  std::shared_ptr<void> holdBytes(std::size_t bytes) const;
  void deliverPage(h2o_req_t* req, PageOutcome& outcome, const std::string& line) noexcept;
  void answerFile(h2o_req_t* req, std::vector<std::string> names);
  void answerFolder(h2o_req_t* req, const std::vector<std::string>& names);
  void sendFile(h2o_req_t* req, const ServableFile& file);
  void answerFailure(h2o_req_t* req, const std::exception_ptr& error,
                     const std::string& line) noexcept;
  void logFinished(h2o_req_t* req) noexcept;

  ServeSite site_;
  VirtualPathMapper mapper_;
  // What the listing lists and the server sends, by one rule.
  Reachability reach_;
  const MimeTypes types_{MimeTypes::kSystemTable};
  int port_;
  const int redirectPort_;  // 0: none
  const bool archives_;
  const std::vector<std::string> allowedHosts_;
  SSL_CTX* const tls_;
  PasswordGate* const passwords_;
  ServerLog& log_;
  // Shared with each page's hold, which may outlive a stop that cut its connection off.
  std::shared_ptr<PagesHeld> pagesHeld_;
  // Folders stay read between requests until they change; null when --no-cache.
  std::shared_ptr<FolderCache> folderCache_;
  // Finished pages stay until a folder they show changes; null when --no-cache or
  // --page-cache-bytes 0.
  std::shared_ptr<PageCache> pageCache_;
  std::vector<std::string> addresses_;
  Settings settings_;
  std::unique_ptr<LoopsShared> shared_;
  std::vector<std::unique_ptr<FileSender>> files_;  // one for each loop
  std::unique_ptr<PagePool> pages_;
  std::unique_ptr<PagePool> passwordChecks_;  // one thread, with a password file only
  std::vector<std::unique_ptr<EventLoop>> loops_;
  bool stopped_ = false;
};

}  // namespace quorvel
