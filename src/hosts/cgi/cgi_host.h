#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace quorvel {

class FolderCache;
class PageCache;
class PageScripts;

// Looks up one CGI meta-variable; nullopt when the web server did not set it.
using CgiVariables = std::function<std::optional<std::string>(std::string_view name)>;

// The meta-variables of the running process: its environment.
CgiVariables environmentVariables();

// What a process that answers many requests keeps between them; empty for one request.
struct CgiKeep {
  PageScripts* scripts = nullptr;       // null: the page script is read for the request
  std::shared_ptr<FolderCache> folders;  // null: every folder is read afresh
  std::shared_ptr<PageCache> pages;      // null: every page is made afresh; needs folders
};

// Takes the next bytes of a response.
using CgiWriter = std::function<void(std::string_view bytes)>;

// Writes the whole CGI/1.1 response (header lines, a blank line, the body, in the pieces it was
// made in, so that a page is never copied whole) of one request for the page script (empty: the server named none). A page script that is not there is answered with status 404; every other
// failure with status 500 and a body without physical paths. The details go to log, which a
// web server keeps as its error log.
void answerCgiRequest(const std::filesystem::path& pageScript, const CgiVariables& variables,
                      std::ostream& log, const CgiWriter& write, const CgiKeep& keep = {});

}  // namespace quorvel
