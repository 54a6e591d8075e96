#pragma once

#include <memory>

namespace quorvel {

class FolderCache;
class PageCache;

// True when standard input is a listening socket: a FastCGI process manager (lighttpd's
// mod_fastcgi, systemd's socket with StandardInput=socket) started this process.
bool startedAsFastCgi();

// Answers FastCGI requests on the listening socket until the process is ended, each on a
// thread of its own while it is under way; SIGTERM and SIGINT end it at once, and remove the socket file openFastCgiSocket made.
// Each request names its page script by SCRIPT_FILENAME; the folder cache and the page cache,
// when given, are shared by all requests. Details of failures go to the request's error
// stream, which the web server writes to its error log.
void serveFastCgi(int listeningSocket, std::shared_ptr<FolderCache> folders,
                  std::shared_ptr<PageCache> pages);

}  // namespace quorvel
