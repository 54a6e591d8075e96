#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "hosts/http/serve_options.h"
#include "hosts/posix/reachability.h"
#include "hosts/script/page_script.h"
#include "hosts/shared/virtual_paths.h"

namespace quorvel {

// The addresses the server answers itself, beside the files of its mounts.
inline constexpr std::string_view kPagePath = "/list.cgi";
// The listed folder's entries for scripts, by the page's rules; a folder links to its own.
inline constexpr std::string_view kJsonPath = "/list.json";
inline constexpr std::string_view kArchivePath = "/archive";

// Everything a request is answered from: the listing's settings and the server's mounts.
struct ServeSite {
  // The server's defaults, then the options that come before the page script, those of
  // --config, and the options that override it.
  Settings settings;
  MountTable mounts;
  std::optional<std::filesystem::path> pageScriptFile;  // never served
  // The path that every address of the server lies below ("/quorvel"), so that a proxy can
  // mount it there; empty for none. Requests come with it, and the server's paths
  // ("/list.cgi", a mount's folder) are those below it.
  std::string basePath;

  // The physical folder of "/files".
  const std::string& listedFolder() const;

  // A server path ("/list.cgi", "/?f=/docs") as a client addresses it: below basePath.
  std::string address(std::string_view path) const;
  // The settings the listing is made with: a StartingDirectory, ProgramFilesPath or ImagesPath
  // from "/" taken below basePath, so that the links the listing writes carry it.
  Settings listingSettings() const;
  // The mounts by the addresses of their folders, below basePath.
  VirtualPathMapper mapper() const;
  // The mounts opened now, and the listing's hiding settings: what may be listed and served.
  Reachability reachability() const;
};

// Where a request's names, decoded and without empty names, lie among the mounts. The names
// of the mounts and of the listed tree are resolved once, not for every request.
class ListedTree {
 public:
  explicit ListedTree(const ServeSite& site);
  // Below a mount: the site's own files are no mount's.
  bool inMount(const std::vector<std::string>& names) const;
  // Below a mount but outside the tree that StartingDirectory lists: such files are never
  // listed, so never served.
  bool excludes(const std::vector<std::string>& names) const;

 private:
  std::vector<std::vector<std::string>> mounts_;  // but the site's
  std::vector<std::string> tree_;
};

// A TLS certificate or key, the password file or the access log that a mount would serve.
struct SecretServed : Error {
  using Error::Error;
};

// "/" is the site, "/files" the listed folder (DIR, or else the page script's "/files"), then
// the page script's virtual directories. Throws PageScriptError for a page script that cannot
// be used, that mounts "/files" beside DIR, that mounts a folder on one of the server's own
// addresses or the site's files or outside the tree the listing shows, or that lies inside a
// folder the site serves; throws SecretServed for a secret that lies inside one.
ServeSite loadServeSite(const ServeOptions& options);

}  // namespace quorvel
