#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "http_client.h"
#include "temp_folder.h"

namespace quorvel::test {

// Runs a program to its end; its standard output is returned, standard error is dropped.
struct ProgramRun {
  int exitStatus = -1;
  std::string output;
};
ProgramRun runProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env);

// `quorvel serve ARGS --port N` on a free port, stopped (and waited for) on destruction.
// Its standard output and standard error are kept in files of a folder of its own. Variables
// of env ("NAME=value") come before those of the test's own environment.
class ServeProcess {
 public:
  explicit ServeProcess(std::vector<std::string> args, std::vector<std::string> env = {});
  ~ServeProcess();
  ServeProcess(const ServeProcess&) = delete;
  ServeProcess& operator=(const ServeProcess&) = delete;

  int port() const { return port_; }
  HttpReply get(std::string_view target, std::string_view extraHeaders = "") const {
    return request(port_, "GET", target, extraHeaders);
  }
  // Sends the signal and returns the exit status: -1 when the server did not exit normally or
  // was stopped before.
  int stop(int signal);
  // Sends the signal and returns at once, for a test that goes on talking to the server.
  void signal(int signal) const;
  std::string output() const { return readFile(logs_ / "stdout"); }
  std::string errors() const { return readFile(logs_ / "stderr"); }

 private:
  bool start(const std::vector<std::string>& args);

  std::vector<std::string> env_;
  TempFolder logs_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// The lines of a text, each without its "\n".
std::vector<std::string> linesOf(const std::string& text);

// True for a line that every start of `quorvel serve` writes: an address it answers on, how it
// looks names up, the folder it lists.
bool isStartLine(std::string_view line);

// The lines of an access log, each with its date left out: "ADDRESS - - [] "REQUEST" STATUS
// BYTES", since the date may tick between two requests.
std::vector<std::string> logLinesWithoutDates(const std::string& log);
// The same lines in no order: those of separate connections may come in any order, as each
// event loop writes its own.
std::multiset<std::string> loggedInAnyOrder(const std::string& log);
// The client address of each access line, in no order.
std::multiset<std::string> loggedAddresses(const std::string& log);

// Runs `quorvel serve ARGS` to its end; the exit status and its stderr.
struct ServeExit {
  int exitStatus = -1;
  std::string errors;
};
ServeExit runServeToExit(const std::vector<std::string>& args);

// A self-signed certificate for localhost, 127.0.0.1 and ::1 and its key (mode 0600), made by
// openssl in the folder.
struct TestCertificate {
  std::filesystem::path certificate, key;
};
TestCertificate makeCertificate(const std::filesystem::path& folder);

// A password file of these users, as Apache's htpasswd writes it with the kind given: "-B"
// bcrypt, "-m" MD5, "-s" SHA-1, "-d" crypt, "-p" plain text.
using Users = std::vector<std::pair<std::string, std::string>>;
void writePasswordFile(const std::filesystem::path& file, const Users& users,
                       const std::string& kind = "-B");

}  // namespace quorvel::test
