// quorvel-cgi's intake: the CGI meta-variables and the query, fuzzed, against a real site on
// disk. Every answer is a CGI response of the page or of status 500, its markup sound, its log
// one line at most, and nothing of the folders beside the mounts ever in it.
#include <fuzzer/FuzzedDataProvider.h>
#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "hosts/cgi/cgi_host.h"
#include "hosts/shared/listing_headers.h"
#include "hosts/shared/query_string.h"
#include "markup_check.h"
#include "page_fuzzing.h"

namespace quorvel::fuzz {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSecret = "secret-name";

void writeFile(const fs::path& file, std::string_view text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// The web root www/ with the page script, the folder data/ that it mounts as /files, and
// beside them what no answer may show: www/filessecret/ (a prefix of the mount's name) and
// outside/, which a link in data/ leads to.
const fs::path& site() {
  static const fs::path root = [] {
    char pattern[] = "/tmp/quorvel-fuzz-cgi-XXXXXX";
    const fs::path made = ::mkdtemp(pattern);
    writeFile(made / "www/app/list.cgi",
              "StartingDirectory = \"/files\"\nIsItVirtualDir = true\n"
              "MainScriptFilename = \"list.cgi\"\nImagesPath = \"/quorvel/images/\"\n"
              "ShowPropertiesInTreeView = true\nHideHiddenSystemFiles = true\n"
              "[virtual-directories]\n\"/files\" = \"../../data\"\n");
    writeFile(made / "www/filessecret/secret-name.txt", "x");
    writeFile(made / "data/a.txt", "abc");
    writeFile(made / "data/docs/2004/b & c.txt", "abcdef");
    writeFile(made / "data/.hidden-secret-name.txt", "x");
    writeFile(made / "outside/secret-name.txt", "x");
    fs::create_symlink("../outside", made / "data/out");
    return made;
  }();
  return root;
}

bool mentionsSecret(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return lower.find("secret") != std::string::npos;
}

void checkAnswer(const std::string& answer, const std::map<std::string, std::string>& variables,
                 const std::string& log) {
  const std::size_t end = answer.find("\r\n\r\n");
  if (end == std::string::npos) fail("no blank line after the header lines", answer);
  std::string_view headers(answer.data(), end + 2);
  const std::string_view body = std::string_view(answer).substr(end + 4);
  // The listing's own header lines end every answer's.
  static const std::string kListingLines = listingHeaderLines();
  if (!headers.ends_with(kListingLines)) fail("no listing header lines", headers);
  headers.remove_suffix(kListingLines.size());
  // A listing of a folder carries its tag after its type; the fuzzer asks for no coding and
  // holds no tag, so nothing else.
  std::string kept;
  for (std::size_t at = 0; at < headers.size();) {
    const std::size_t next = headers.find("\r\n", at) + 2;
    const std::string_view line = headers.substr(at, next - at);
    if (!line.starts_with("etag: ") && !line.starts_with("vary: ")) kept += line;
    at = next;
  }
  headers = kept;
  constexpr std::string_view kFailed = "Status: 500 Internal Server Error\r\n";
  constexpr std::string_view kRefused = "Status: 400 Bad Request\r\n";  // a tree mode not a number
  const bool failed = headers.starts_with(kFailed);
  const bool refused = headers.starts_with(kRefused);
  const std::string_view type = failed    ? headers.substr(kFailed.size())
                                : refused ? headers.substr(kRefused.size())
                                          : headers;
  const bool html = type == "Content-Type: text/html; charset=ISO-8859-1\r\n";
  if (!html && !(failed && type == "Content-Type: text/plain; charset=UTF-8\r\n")) {
    fail("header lines of no known answer", headers);
  }
  const bool head =
      variables.contains("REQUEST_METHOD") && variables.at("REQUEST_METHOD") == "HEAD";
  if (head && !body.empty()) fail("a body in the answer to HEAD", body);
  if (html && !head) {
    const std::string fault = markupFault(withoutStrayListingEnd(std::string(body)), !failed);
    if (!fault.empty()) fail(fault, body);
  }
  const bool asked = std::any_of(variables.begin(), variables.end(),
                                 [](const auto& v) { return mentionsSecret(v.second); });
  const auto decoded = parseQueryString(
      variables.contains("QUERY_STRING") ? variables.at("QUERY_STRING") : std::string());
  const bool askedDecoded = std::any_of(decoded.begin(), decoded.end(), [](const auto& p) {
    return mentionsSecret(p.first) || mentionsSecret(p.second);
  });
  if (!asked && !askedDecoded && body.find(kSecret) != std::string_view::npos) {
    fail("the answer shows a name outside the mounts or hidden", body);
  }
  if (failed && body.find(site().string()) != std::string_view::npos) {
    fail("a failure shows a physical path", body);
  }
  if (std::count(log.begin(), log.end(), '\n') > 1 || (!log.empty() && !log.ends_with('\n'))) {
    fail("the log of one request is not one line", log);
  }
}

}  // namespace
}  // namespace quorvel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvel::fuzz;
  FuzzedDataProvider input(data, size);
  std::map<std::string, std::string> variables;
  const std::string root = (site() / "www").string();
  const std::string documentRoots[] = {root, root + "/", root + "/app", "", "www", root + "/.."};
  if (input.ConsumeBool()) variables["DOCUMENT_ROOT"] = input.PickValueInArray(documentRoots);
  const std::string methods[] = {"GET", "HEAD", "POST", ""};
  if (input.ConsumeBool()) variables["REQUEST_METHOD"] = input.PickValueInArray(methods);
  // The web server sets SCRIPT_NAME from where it keeps the script, not from the request.
  const std::string scriptNames[] = {"/app/list.cgi", "/list.cgi", "/app/sub/list.cgi", "/", "",
                                     "list.cgi",      "/app/",     "/app//list.cgi"};
  if (input.ConsumeBool()) variables["SCRIPT_NAME"] = input.PickValueInArray(scriptNames);
  if (input.ConsumeBool()) {
    std::string query = input.ConsumeRemainingBytesAsString();
    std::erase(query, '\0');
    variables["QUERY_STRING"] = query;
  }
  auto lookUp = [&](std::string_view name) -> std::optional<std::string> {
    const auto found = variables.find(std::string(name));
    if (found == variables.end()) return std::nullopt;
    return found->second;
  };
  std::ostringstream log;
  std::string answer;
  quorvel::answerCgiRequest(site() / "www/app/list.cgi", lookUp, log,
                            [&answer](std::string_view bytes) { answer += bytes; });
  checkAnswer(answer, variables, log.str());
  return 0;
}
