#include "hosts/http/serve_site.h"

#include <algorithm>
#include <system_error>

#include "hosts/posix/posix_path_style.h"

namespace quorvel {
namespace {

constexpr std::string_view kFilesMount = "/files";

// The command line's settings of one stage.
void overlayOptions(Settings& settings, const ServeOptions& options, OptionStage stage) {
  overlay(settings, options.given, [stage](const AnySettingRow& row) {
    return std::visit([stage](const auto& typed) { return typed.option->stage == stage; }, row);
  });
}

using Names = std::vector<std::string>;

// A virtual path as the server maps it: from the page's folder, "." and ".." taken.
Names namesOf(std::string_view virtualPath) {
  static const VirtualPathMapper paths(PosixPathStyle::instance(), "/");
  return paths.resolve(virtualPath, pageFolderOf(kPagePath));
}

bool startsWith(const Names& names, const Names& prefix) {
  return names.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), names.begin());
}

// Why a virtual directory of the page script cannot be served as the listing shows it, or
// nullopt. On the site's files or on one of the server's own addresses it would take their
// place; outside the listed tree its files would be served but never listed.
std::optional<std::string> misplacedMount(const Names& mount, const ServeSite& site) {
  std::filesystem::path inSite = site.mounts[0].second;
  for (const std::string& name : mount) inSite /= name;
  std::error_code error;
  if (std::filesystem::exists(std::filesystem::symlink_status(inSite, error))) {
    return "which takes the site's " + inSite.string();
  }
  for (std::string_view own : {kPagePath, kJsonPath, kArchivePath}) {
    const Names address = namesOf(own);
    if (startsWith(mount, address) || startsWith(address, mount)) {
      return "which takes the server's own address " + std::string(own);
    }
  }
  if (!startsWith(mount, namesOf(site.settings.listing.strStartDir))) {
    return "which lies outside the listed tree, so that its files would be served but never "
           "listed";
  }
  return std::nullopt;
}

// The page script's "/files" takes the place of the default folder, never of one given.
void addScriptMounts(const ServeOptions& options, const PageScript& config, ServeSite& site) {
  const Names files = namesOf(kFilesMount);
  for (const auto& [virtualFolder, physicalFolder] : config.virtualDirectories) {
    const Names mount = namesOf(virtualFolder);
    if (mount != files) {
      if (auto why = misplacedMount(mount, site)) {
        throw PageScriptError(*options.config, 0,
                              "mounts \"" + virtualFolder + "\", " + *why +
                                  "; mount the folder below StartingDirectory \"" +
                                  site.settings.listing.strStartDir + "\"");
      }
      site.mounts.emplace_back(virtualFolder, physicalFolder.string());
    } else if (options.dirGiven) {
      throw PageScriptError(*options.config, 0,
                            "mounts \"" + virtualFolder + "\", which DIR " + options.dir.string() +
                                " is already; leave out one of them");
    } else {
      site.mounts[1].second = physicalFolder.string();
    }
  }
}

// Links are kept as they are given: the listing shows the folder under the name it was given.
std::string absoluteFolder(const std::filesystem::path& folder) {
  return std::filesystem::absolute(folder).lexically_normal().string();
}

bool isInside(const std::filesystem::path& file, const std::filesystem::path& folder) {
  const auto [end, unused] = std::mismatch(folder.begin(), folder.end(), file.begin(), file.end());
  return end == folder.end();
}

// The mount whose folder holds the file, links followed on both sides as the server follows
// them when it opens a file; nullopt when none does. A file not there yet (an access log to
// be made) is judged by the folder it will be made in.
struct Holder {
  std::filesystem::path folder;
  std::string virtualFolder;
};
std::optional<Holder> servingMount(const std::filesystem::path& file, const MountTable& mounts) {
  std::error_code error;
  const std::filesystem::path resolved = std::filesystem::weakly_canonical(file, error);
  if (error) return std::nullopt;  // nothing there to serve
  for (const auto& [virtualFolder, physicalFolder] : mounts) {
    const std::filesystem::path folder = std::filesystem::canonical(physicalFolder, error);
    if (!error && isInside(resolved, folder)) return Holder{folder, virtualFolder};
  }
  return std::nullopt;
}

std::string insideMessage(std::string_view what, const Holder& holder) {
  return std::string(what) + " lies inside " + holder.folder.string() + ", served as " +
         holder.virtualFolder + "; keep it outside the folders the server serves";
}

// The page script holds the server's physical paths; served, it would show them.
void requireOutsideMounts(const std::filesystem::path& script, const MountTable& mounts) {
  if (auto holder = servingMount(script, mounts)) {
    throw PageScriptError(script, 0, insideMessage("the page script", *holder));
  }
}

// The server's secrets, and a log of who asked for what, are never among the files it sends.
void requireSecretsOutsideMounts(const ServeOptions& options, const MountTable& mounts) {
  const std::pair<const char*, const std::optional<std::filesystem::path>*> secrets[] = {
      {"the TLS certificate ", &options.tlsCert},
      {"the TLS key ", &options.tlsKey},
      {"the password file ", &options.authFile},
      {"the access log ", &options.accessLog},
  };
  for (const auto& [what, file] : secrets) {
    if (!*file || (file == &options.accessLog && !options.accessLogOn)) continue;
    if (auto holder = servingMount(**file, mounts)) {
      throw SecretServed(insideMessage(what + (*file)->string(), *holder));
    }
  }
}

}  // namespace

std::string ServeSite::address(std::string_view path) const { return basePath + std::string(path); }

Settings ServeSite::listingSettings() const {
  Settings listing = settings;
  for (std::string ListSettings::*path : {&ListSettings::strStartDir,
                                          &ListSettings::strProgramFilesPath,
                                          &ListSettings::strImagesPath}) {
    std::string& value = listing.listing.*path;
    if (value.starts_with('/')) value = address(value);
  }
  return listing;
}

// The site stays the web root too, which every mapper has: nothing the server maps lies
// outside basePath.
VirtualPathMapper ServeSite::mapper() const {
  VirtualPathMapper mapper(PosixPathStyle::instance(), mounts.front().second);
  for (const auto& [virtualFolder, physicalFolder] : mounts) {
    if (virtualFolder != "/" || !basePath.empty()) mapper.addMount(address(virtualFolder), physicalFolder);
  }
  return mapper;
}

ListedTree::ListedTree(const ServeSite& site) : tree_(namesOf(site.settings.listing.strStartDir)) {
  for (auto mount = site.mounts.begin() + 1; mount != site.mounts.end(); ++mount) {
    mounts_.push_back(namesOf(mount->first));
  }
}

bool ListedTree::inMount(const Names& names) const {
  return std::any_of(mounts_.begin(), mounts_.end(),
                     [&](const Names& mount) { return startsWith(names, mount); });
}

bool ListedTree::excludes(const Names& names) const {
  return inMount(names) && !startsWith(names, tree_);
}

const std::string& ServeSite::listedFolder() const { return mounts[1].second; }

// The page script lies outside every mount; a hard link to it inside one is neither listed nor
// served.
Reachability ServeSite::reachability() const {
  return Reachability(physicalFolders(mounts),
                      {.followSymlinks = settings.followSymlinks,
                       .hideHiddenFiles = settings.listing.bolHideHiddenSystemFiles,
                       .hideHiddenFolders = settings.listing.bolHideHiddenFolders,
                       .unserved = pageScriptFile ? fileIdentity(*pageScriptFile) : std::nullopt});
}

ServeSite loadServeSite(const ServeOptions& options) {
  ServeSite site;
  site.settings = serveDefaults();
  overlayOptions(site.settings, options, OptionStage::beforeScript);
  site.mounts = {{"/", absoluteFolder(options.site)},
                 {std::string(kFilesMount), absoluteFolder(options.dir)}};
  if (options.config) {
    PageScript config = loadPageScript(*options.config);
    overlay(site.settings, config.settings, [](const AnySettingRow&) { return true; });
    addScriptMounts(options, config, site);
    site.pageScriptFile = config.file;
    requireOutsideMounts(config.file, site.mounts);
  }
  requireSecretsOutsideMounts(options, site.mounts);
  overlayOptions(site.settings, options, OptionStage::afterScript);
  site.basePath = options.basePath;
  return site;
}

}  // namespace quorvel
