#include "hosts/cgi/fastcgi_host.h"

#include <fcgiapp.h>
#include <signal.h>

#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "hosts/cgi/cgi_host.h"
#include "hosts/cgi/fastcgi_socket.h"
#include "hosts/cgi/page_scripts.h"
#include "hosts/cache/folder_cache.h"
#include "hosts/posix/posix_calls.h"

namespace quorvel {
namespace {

CgiVariables parametersOf(const FCGX_Request& request) {
  return [envp = request.envp](std::string_view name) -> std::optional<std::string> {
    const char* value = FCGX_GetParam(std::string(name).c_str(), envp);
    if (!value) return std::nullopt;
    return value;
  };
}

void write(std::string_view text, FCGX_Stream* stream) {
  if (!text.empty()) FCGX_PutStr(text.data(), static_cast<int>(text.size()), stream);
}

void answer(FCGX_Request& request, const CgiKeep& keep) {
  const CgiVariables parameters = parametersOf(request);
  std::ostringstream log;
  answerCgiRequest(parameters("SCRIPT_FILENAME").value_or(""), parameters, log,
                   [&request](std::string_view bytes) { write(bytes, request.out); }, keep);
  write(log.view(), request.err);
}

// One thread's requests: FCGX_Accept_r may be called by several threads on one socket.
void answerRequests(int listeningSocket, const CgiKeep& keep) {
  FCGX_Request request;
  FCGX_InitRequest(&request, listeningSocket, 0);
  while (FCGX_Accept_r(&request) == 0) {
    answer(request, keep);
    FCGX_Finish_r(&request);
  }
  FCGX_Free(&request, 0);
}

}  // namespace

bool startedAsFastCgi() {
  FCGX_Init();
  return !FCGX_IsCGI();
}

void serveFastCgi(int listeningSocket, std::shared_ptr<FolderCache> folders,
                  std::shared_ptr<PageCache> pages) {
  FCGX_Init();
  // A web server that hangs up during a response ends that write, not the process.
  ::signal(SIGPIPE, SIG_IGN);
  // libfcgi's own handler only marks a stop for after the next request, which may never come:
  // a stop (systemd's, a web server's) ends the process at once.
  stopSignalsRemoveTheSocketFile();
  PageScripts scripts;
  const CgiKeep keep{&scripts, std::move(folders), std::move(pages)};
  std::vector<std::jthread> threads;
  for (int i = 1; i < usableCores(); ++i) {
    threads.emplace_back([&] { answerRequests(listeningSocket, keep); });
  }
  answerRequests(listeningSocket, keep);
}

}  // namespace quorvel
