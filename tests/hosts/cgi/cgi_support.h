#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "temp_folder.h"

namespace quorvel::test {


struct ProgramRun {
  int exitStatus = -1;
  std::string out;
  std::string err;
};

// Runs the program with exactly these arguments and environment, no shell in between.
ProgramRun runProgram(const std::vector<std::string>& arguments,
                      const std::vector<std::string>& environment);

// The sanitizer options of this process ("NAME=value"), for the programs it starts.
std::vector<std::string> sanitizerEnvironment();

// The environment with the shim that makes lookups of names fail preloaded, and its
// variables (lookup_fault.cpp tells them).
std::vector<std::string> withLookupFaults(std::vector<std::string> environment,
                                          const std::vector<std::string>& faults);
// The shim's variable that makes openat2 refused, as a sandbox refuses it.
extern const std::string kOpenat2Refused;

// A CGI response cut at its blank line.
struct CgiOutput {
  std::string headers;
  std::string body;
};
CgiOutput splitCgiOutput(std::string_view output);

// Every line joined with "\r\n" after it.
std::string crlfLines(std::initializer_list<std::string_view> lines);

// A page script as a web server knows it: its virtual path and its file.
struct CgiScript {
  std::string name;
  std::filesystem::path file;
};

// The site the CGI tests list: a web root with the page script /app/list.cgi, and beside
// the root the folder "data" that the script mounts as the virtual directory /files.
//
//   data/            café.txt (10 bytes), readme.txt (1500), "€ rates.txt" (0), docs/, docs2/
//   data/docs/       2004/, 2005/, old.txt (3)
//   data/docs/2004/  "100% done.txt" (4), "a&b <i>.txt" (2), notes.txt (11), "q1 & q2"/
class ListingSite {
 public:
  ListingSite();

  const std::filesystem::path& physicalRoot() const { return folder_.path(); }
  std::filesystem::path documentRoot() const { return physicalRoot() / "www"; }
  CgiScript listScript() const { return {"/app/list.cgi", documentRoot() / "app" / "list.cgi"}; }

  // Writes a further page script, at any place of the disk, and makes it executable.
  CgiScript addScript(std::string name, const std::filesystem::path& file,
                      std::string_view text) const;

  // The meta-variables ("NAME=value") of a GET of the script with the query.
  std::vector<std::string> cgiEnvironment(std::string_view query, const CgiScript& script) const;

  // Runs quorvel-cgi on the page script, as a web server would.
  ProgramRun runCgi(const std::vector<std::string>& environment, const CgiScript& script) const;
  ProgramRun runCgi(std::string_view query, const CgiScript& script) const {
    return runCgi(cgiEnvironment(query, script), script);
  }
  ProgramRun runCgi(std::string_view query) const { return runCgi(query, listScript()); }

 private:
  TempFolder folder_;
};

}  // namespace quorvel::test
