// `quorvel serve`'s handling of a request above h2o's parser, step by step as the server takes
// it: the target split, the Host check, the path decoded once, mapped through the mounts and
// judged by the reachability rule, on a fuzzed tree of files, folders and links on disk.
// Whatever is served lies inside a mount, is listed by the listing of its folder, and is
// neither hidden by the hiding settings nor reached through a link when links are off.
#include <fuzzer/FuzzedDataProvider.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "hosts/http/request_checks.h"
#include "hosts/posix/posix_file_system.h"
#include "hosts/posix/posix_path_style.h"
#include "hosts/posix/reachability.h"
#include "hosts/shared/virtual_paths.h"
#include "markup_check.h"

namespace quorvel::fuzz {
namespace {

namespace fs = std::filesystem;

constexpr int kPort = 8080;
constexpr std::string_view kSecret = "SECRET";

void writeFile(const fs::path& file, std::string_view text) {
  std::ofstream(file, std::ios::binary) << text;
}

// The fixed part of the disk: the site's folder, and beside the mount a folder whose name
// the mount's begins, and one outside, each holding a secret.
const fs::path& base() {
  static const fs::path root = [] {
    char pattern[] = "/tmp/quorvel-fuzz-http-XXXXXX";
    const fs::path made = ::mkdtemp(pattern);
    fs::create_directories(made / "site");
    writeFile(made / "site/index.html", "site");
    fs::create_directories(made / "mx");
    writeFile(made / "mx/secret", kSecret);
    fs::create_directories(made / "outside");
    writeFile(made / "outside/secret", kSecret);
    return made;
  }();
  return root;
}

const fs::path& mountFolder() {
  static const fs::path folder = base() / "m";
  return folder;
}

std::string name(FuzzedDataProvider& input) {
  static const std::string names[] = {"a", "b", ".h", "c d", "%2e", "x\\y", "..a", "secret"};
  if (input.ConsumeBool()) return input.PickValueInArray(names);
  std::string made = input.ConsumeRandomLengthString(8);
  std::erase(made, '/');
  std::erase(made, '\0');
  return made.empty() || made == "." || made == ".." ? "n" : made;
}

std::string linkTarget(FuzzedDataProvider& input) {
  static const std::string steps[] = {"..", ".", "a", "b", ".h", "outside", "secret", "m", "mx"};
  std::string target = input.ConsumeBool() ? base().string() + "/" : "";
  const int count = input.ConsumeIntegralInRange(1, 4);
  for (int i = 0; i < count; ++i) target += (i ? "/" : "") + input.PickValueInArray(steps);
  return target;
}

// Up to 12 entries below the mount: files holding "ok", folders, links anywhere.
void makeTree(FuzzedDataProvider& input) {
  fs::remove_all(mountFolder());
  fs::create_directories(mountFolder());
  std::vector<fs::path> folders = {mountFolder()};
  const int entries = input.ConsumeIntegralInRange(0, 12);
  for (int i = 0; i < entries; ++i) {
    const fs::path at =
        folders[input.ConsumeIntegralInRange<std::size_t>(0, folders.size() - 1)] / name(input);
    std::error_code error;
    if (fs::symlink_status(at, error).type() != fs::file_type::not_found) continue;
    switch (input.ConsumeIntegralInRange(0, 2)) {
      case 0:
        writeFile(at, "ok");
        break;
      case 1:
        fs::create_directory(at, error);
        if (!error) folders.push_back(at);
        break;
      default:
        fs::create_symlink(linkTarget(input), at, error);
    }
  }
}

bool isInside(const std::string& path, const fs::path& folder) {
  const std::string prefix = fs::canonical(folder).string() + "/";
  return path.starts_with(prefix);
}

bool isLoopbackName(std::string_view host) {
  if (host.starts_with('[')) return host.starts_with("[::1]");
  host = host.substr(0, host.find(':'));
  std::string lower(host);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower == "localhost" || lower.starts_with("127.");
}

void checkHost(std::optional<std::string_view> host, const std::string& address) {
  if (!isAllowedHost(host, address, kPort) || !isLoopbackAddress(address) || !host) return;
  if (!isLoopbackName(*host)) fail("a loopback server took a foreign host", *host);
}

// A backslash is a byte of a name here, as on the disk; only "/" and NUL could cut one.
void checkNames(const std::vector<std::string>& names) {
  for (const std::string& each : names) {
    if (each == "." || each == ".." ||
        each.find_first_of(std::string("/\0", 2)) != std::string::npos) {
      fail("a decoded name that could leave its folder", each);
    }
  }
}

bool passesLink(const std::vector<std::string>& names) {
  fs::path at = mountFolder();
  for (const std::string& each : names) {
    at /= each;
    std::error_code error;
    if (fs::is_symlink(fs::symlink_status(at, error))) return true;
  }
  return false;
}

void checkServed(const ServableFile& file, const std::vector<std::string>& names,
                 const ReachOptions& options, const Reachability& rule) {
  if (!isInside(file.realPath, mountFolder()) && !isInside(file.realPath, base() / "site")) {
    fail("a file outside the mounts was served", file.realPath);
  }
  char content[16] = {};
  const ssize_t length = ::pread(file.descriptor.get(), content, sizeof content, 0);
  if (length > 0 && std::string_view(content, length) == kSecret) {
    fail("a secret was served", file.realPath);
  }
  if (names.empty() || names.front() != "files") return;
  const std::vector<std::string> below(names.begin() + 1, names.end());
  if (options.hideHiddenFiles && below.back().starts_with('.'))
    fail("a hidden file was served", below.back());
  if (options.hideHiddenFolders && std::any_of(below.begin(), below.end() - 1,
                                               [](const auto& n) { return n.starts_with('.'); })) {
    fail("a file in a hidden folder was served", file.realPath);
  }
  if (!options.followSymlinks && passesLink(below)) fail("a link was followed", file.realPath);
  fs::path folder = mountFolder();
  for (auto each = below.begin(); each + 1 != below.end(); ++each) folder /= *each;
  PosixFileSystem disk(rule);
  const auto listed = disk.GetFolder(folder.string());
  const auto& files = listed->Files();
  if (std::none_of(files.begin(), files.end(),
                   [&](const auto& f) { return f.name == below.back(); })) {
    fail("a file the listing leaves out was served", file.realPath);
  }
}

// The steps of one request, as the server takes them, each checked as it goes.
void checkRequest(FuzzedDataProvider& input) {
  ReachOptions options{.followSymlinks = input.ConsumeBool(),
                       .hideHiddenFiles = input.ConsumeBool(),
                       .hideHiddenFolders = input.ConsumeBool()};
  const std::string addresses[] = {"127.0.0.1", "::1", "192.0.2.7", "::"};
  const std::string address = input.PickValueInArray(addresses);
  std::optional<std::string> hostHeader;
  if (input.ConsumeBool()) hostHeader = input.ConsumeRandomLengthString(64);
  makeTree(input);
  const std::string target = input.ConsumeRemainingBytesAsString();

  const std::optional<RequestTarget> parsed = parseRequestTarget(target);
  if (!parsed) return;
  const std::optional<std::string_view> host =
      parsed->authority ? parsed->authority : std::optional<std::string_view>(hostHeader);
  checkHost(host, address);
  if (!isAllowedHost(host, address, kPort)) return;
  const std::optional<std::vector<std::string>> names = decodeRequestPath(parsed->path);
  if (!names) return;
  checkNames(*names);
  const MountTable mounts = {{"/", (base() / "site").string()}, {"/files", mountFolder().string()}};
  std::string path;
  for (const std::string& each : *names) path += "/" + each;
  std::string physical;
  try {
    physical =
        VirtualPathMapper(PosixPathStyle::instance(), mounts).map(path.empty() ? "/" : path, "/");
  } catch (const Error&) {
    return;
  }
  const Reachability rule(physicalFolders(mounts), options);
  if (const auto file = rule.servableFile(physical)) checkServed(*file, *names, options, rule);
}

}  // namespace
}  // namespace quorvel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  quorvel::fuzz::checkRequest(input);
  return 0;
}
