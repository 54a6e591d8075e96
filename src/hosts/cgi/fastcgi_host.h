#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quorvel {

class FolderCache;
class PageCache;

// A listening socket named as "unix:PATH" or "HOST:PORT", that cannot be opened.
struct FastCgiSocketError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// True when standard input is a listening socket: a FastCGI process manager (lighttpd's
// mod_fastcgi, systemd's socket with StandardInput=socket) started this process.
bool startedAsFastCgi();

// Opens "unix:PATH" (the socket file replaces an old one at PATH) or "HOST:PORT".
int openFastCgiSocket(std::string_view address);

// Answers FastCGI requests on the listening socket until the process is ended, on one thread a
// core. Each request names its page script by SCRIPT_FILENAME; the folder cache and the page
// cache, when given, are shared by all requests. Details of failures go to the request's error stream, which the
// web server writes to its error log.
void serveFastCgi(int listeningSocket, std::shared_ptr<FolderCache> folders,
                  std::shared_ptr<PageCache> pages);

}  // namespace quorvel
