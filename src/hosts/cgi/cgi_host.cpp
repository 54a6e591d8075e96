#include "hosts/cgi/cgi_host.h"

#include <cstdlib>
#include <exception>
#include <memory>
#include <string_view>
#include <vector>

#include "component/list.h"
#include "core/errors.h"
#include "core/text.h"
#include "hosts/cgi/page_scripts.h"
#include "hosts/script/page_script.h"
#include "hosts/shared/basic_host.h"
#include "hosts/shared/listing_headers.h"
#include "hosts/shared/listing_service.h"
#include "hosts/shared/page_run.h"
#include "hosts/shared/virtual_paths.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kServerError = "Status: 500 Internal Server Error\r\n";
constexpr std::string_view kNotFound = "Status: 404 Not Found\r\n";
constexpr std::string_view kNotModified = "Status: 304 Not Modified\r\n";
constexpr std::string_view kHtml = "Content-Type: text/html; charset=ISO-8859-1\r\n";
// Asks a page script whose [host] table sets json-listing for its folder's entries as JSON;
// the folders of the JSON link to their own by it too.
constexpr std::string_view kJsonValue = "json";
constexpr std::string_view kPlainText = "Content-Type: text/plain; charset=UTF-8\r\n";

struct CgiResponse {
  CgiResponse(std::string headers, std::vector<std::string> body, KeptPagePtr kept = nullptr,
              Coding coding = Coding::identity)
      : headers(std::move(headers)), body(std::move(body)), kept(std::move(kept)), coding(coding) {}

  std::string headers;
  std::vector<std::string> body;  // in the pieces the page was made in ...
  KeptPagePtr kept;               // ... or the page as the page cache keeps it, in its blocks
  Coding coding;                  // of kept

  std::vector<std::string_view> pieces() const {
    if (kept) return kept->form(coding)->pieces;
    return {body.begin(), body.end()};
  }
};

// The meta-variables a listing is made from.
struct CgiRequest {
  std::string documentRoot;
  std::string scriptName;
  std::string queryString;
  Negotiation negotiation;
};

// The web server did not pass what every CGI request carries.
struct MissingVariable : Error {
  using Error::Error;
};

std::string requiredVariable(const CgiVariables& variables, std::string_view name) {
  std::optional<std::string> value = variables(name);
  if (!value || value->empty()) {
    throw MissingVariable("the web server passed no " + std::string(name) +
                          "; quorvel-cgi runs as a CGI program of a web server");
  }
  return *value;
}

CgiRequest readRequest(const CgiVariables& variables) {
  return {requiredVariable(variables, "DOCUMENT_ROOT"), requiredVariable(variables, "SCRIPT_NAME"),
          variables("QUERY_STRING").value_or(""),
          {.acceptEncoding = variables("HTTP_ACCEPT_ENCODING"),
           .ifNoneMatch = variables("HTTP_IF_NONE_MATCH")}};
}

// "/" is the web root, the page's own virtual folder the page script's physical folder (so
// that "." and relative paths reach it wherever the server keeps its scripts), then the page
// script's own virtual directories.
MountTable mountsOf(const PageScript& script, const CgiRequest& cgi) {
  MountTable mounts = {
      {"/", cgi.documentRoot},
      {pageFolderOf(cgi.scriptName),
       fs::absolute(script.file).parent_path().lexically_normal().string()}};
  for (const auto& [virtualFolder, physicalFolder] : script.virtualDirectories) {
    mounts.emplace_back(virtualFolder, physicalFolder.string());
  }
  return mounts;
}

// The listing's hiding settings also decide how links that lead to hidden names are listed.
// The page script, which often lies in a listed folder, is listed by none of its names: a web
// server would send its text by any of them.
Reachability ruleOf(const PageScript& script, const MountTable& mounts) {
  return Reachability(physicalFolders(mounts),
                      {.followSymlinks = script.settings.followSymlinks,
                       .hideHiddenFiles = script.settings.listing.bolHideHiddenSystemFiles,
                       .hideHiddenFolders = script.settings.listing.bolHideHiddenFolders,
                       .unserved = fileIdentity(script.file)});
}

// Where the page's mounts lie, which its key holds beside the request's values.
std::string mountsKey(const fs::path& file, const CgiRequest& cgi) {
  std::string key;
  appendKeyValue(key, file.native());
  appendKeyValue(key, cgi.documentRoot);
  return key;
}

// One line a failure: what failed may quote the request.
void logFailure(std::ostream& log, std::string_view what) {
  log << "quorvel-cgi: " << oneLine(what) << std::endl;
}

// logged goes to the server's log; shown, without physical paths, to the client.
CgiResponse refusal(std::string_view logged, std::string_view shown, std::ostream& log) {
  logFailure(log, logged);
  return {std::string(kServerError) + std::string(kPlainText), {std::string(shown) + "\n"}};
}

bool asksForJson(const PageScript& script, const BasicRequest& request) {
  if (!script.settings.jsonListing) return false;
  const auto format = request.params.find(kFormatParameter);
  return format != request.params.end() && format->second == kJsonValue;
}

// The JSON listing when it is asked for and allowed, else the details view when asked for,
// else the page. quorvel-cgi offers no folder download: the web server in front has no
// route for it.
ListingForm formOf(const PageScript& script, const BasicRequest& request) {
  const bool json = asksForJson(script, request);
  return {.json = json,
          .folderLinkEnd = "&" + std::string(kFormatParameter) + "=" + std::string(kJsonValue),
          .details = !json && asksForDetails(request)};
}

// The Status line of an answer other than 200: the listing's own refusals and its failures.
std::string statusLine(int status) {
  switch (status) {
    case 400: return "Status: 400 Bad Request\r\n";
    case 403: return "Status: 403 Forbidden\r\n";
    case 404: return std::string(kNotFound);
    case 503: return "Status: 503 Service Unavailable\r\n";
    default: return std::string(kServerError);
  }
}

// A failure outside the page itself: a short notice, the details to the server's log.
CgiResponse failedListing(std::string_view what, std::ostream& log, int status = 500) {
  logFailure(log, what);
  return {statusLine(status) + std::string(kHtml), {std::string(kPageErrorNotice)}};
}

// A page the page cache holds for this very page script (one read again since is another)
// is answered as it is; any other is made, and kept when it may be answered again.
CgiResponse renderListing(const std::shared_ptr<const PageScript>& shared, const CgiRequest& cgi,
                          const CgiKeep& keep, std::ostream& log) {
  const PageScript& script = *shared;
  const MountTable mounts = mountsOf(script, cgi);
  const ListingSite site{.settings = &script.settings,
                         .identity = shared,
                         .rule = ruleOf(script, mounts),
                         .mapper = VirtualPathMapper(PosixPathStyle::instance(), mounts),
                         .pageFolder = pageFolderOf(cgi.scriptName)};
  std::shared_ptr<BasicRequest> request = makePageRequest(cgi.queryString, cgi.scriptName);
  const ListingForm form = formOf(script, *request);
  const ListingService service(keep.folders, keep.pages);
  const ListingCall call =
      service.call(std::move(request), form, cgi.negotiation, mountsKey(script.file, cgi));
  ListingAnswer answer = service.answer(site, call);
  if (answer.failure) return failedListing(failureText(answer.failure), log, answer.status);
  if (answer.run.failed) logFailure(log, answer.run.errorDetail);
  std::string headers = answer.notModified
                            ? std::string(kNotModified)
                            : "Content-Type: " + std::string(listingContentType(form)) + "\r\n";
  if (answer.status != 200) headers = statusLine(answer.status) + headers;
  for (const RepresentationHeader& header : answer.headers()) {
    headers += std::string(header.name) + ": " + header.value + "\r\n";
  }
  return {std::move(headers), std::move(answer.run.pieces), std::move(answer.kept),
          answer.coding};
}

std::shared_ptr<const PageScript> pageScriptOf(const fs::path& file, const CgiKeep& keep) {
  if (keep.scripts) return keep.scripts->get(file);
  return std::make_shared<const PageScript>(loadPageScript(file));
}

CgiResponse respond(const fs::path& pageScript, const CgiVariables& variables, const CgiKeep& keep,
                    std::ostream& log) {
  try {
    if (pageScript.empty()) {
      throw MissingVariable("the web server passed no SCRIPT_FILENAME; quorvel-cgi needs it to "
                            "find the page script");
    }
    const CgiRequest cgi = readRequest(variables);
    return renderListing(pageScriptOf(pageScript, keep), cgi, keep, log);
  } catch (const MissingPageScript& error) {
    logFailure(log, error.what());
    return {std::string(kNotFound) + std::string(kPlainText), {"Not Found\n"}};
  } catch (const MissingVariable& error) {
    return refusal(error.what(), error.what(), log);
  } catch (const PageScriptError& error) {
    return refusal(error.what(), error.shown(), log);
  } catch (const std::exception& error) {
    return failedListing(error.what(), log);
  }
}

}  // namespace

CgiVariables environmentVariables() {
  return [](std::string_view name) -> std::optional<std::string> {
    const char* value = std::getenv(std::string(name).c_str());
    if (!value) return std::nullopt;
    return value;
  };
}

void answerCgiRequest(const fs::path& pageScript, const CgiVariables& variables, std::ostream& log,
                      const CgiWriter& write, const CgiKeep& keep) {
  const CgiResponse response = respond(pageScript, variables, keep, log);
  // Every answer is a listing, its refusal or its failure: each carries the listing's headers.
  write(response.headers + listingHeaderLines() + "\r\n");
  // A response to HEAD carries the header lines only.
  if (variables("REQUEST_METHOD") == "HEAD") return;
  for (const std::string_view piece : response.pieces()) write(piece);
}

}  // namespace quorvel
