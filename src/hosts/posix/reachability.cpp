#include "hosts/posix/reachability.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <deque>
#include <system_error>
#include <utility>

#include "core/text.h"
#include "port/file_system.h"

namespace quorvel {

namespace {

using Names = std::vector<std::string>;

// Tries of one openat2 call while renames go on elsewhere, before the names are looked up one
// at a time instead.
constexpr int kBeneathAttempts = 64;
// Links on the way to one name, as many as the kernel itself follows.
constexpr int kMaxLinks = 40;

bool isHiddenName(std::string_view name) { return name.starts_with('.'); }

// The names of a path, "" and "." left out and ".." kept as it is spelled; an absolute
// path's begin with "/", so that it never matches a relative one.
Names pathNames(std::string_view path) {
  Names names;
  if (path.starts_with('/')) names.emplace_back("/");
  for (std::string& name : split(path, '/')) {
    if (!name.empty() && name != ".") names.push_back(std::move(name));
  }
  return names;
}

bool startsWith(const Names& names, const Names& prefix) {
  return prefix.size() <= names.size() && std::equal(prefix.begin(), prefix.end(), names.begin());
}

// The path of the names below a folder's path.
std::string joinBelow(const std::string& folder, const Names& names) {
  std::string path = folder;
  for (const std::string& name : names) {
    if (!path.ends_with('/')) path += '/';
    path += name;
  }
  return path;
}

std::string relativePath(const Names& names) {
  if (names.empty()) return ".";
  std::string path = names.front();
  for (auto name = names.begin() + 1; name != names.end(); ++name) path += "/" + *name;
  return path;
}


// Opening below a folder, where no link may lead out of it nor to a file of /proc.
open_how beneath(std::uint64_t flags, std::uint64_t resolve = 0) {
  open_how how{};
  how.flags = flags;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS | resolve;
  return how;
}

// A rename anywhere on the system while a ".." of a link is resolved makes the kernel give up
// (EAGAIN) rather than risk a climb out of the folder; the lookup may simply be tried again.
Result<UniqueFd> openBeneath(PosixCalls& calls, int folder, const std::string& path,
                             const open_how& how) {
  for (int attempt = 1;; ++attempt) {
    const int fd = calls.openat2(folder, path.c_str(), how);
    if (fd >= 0) return UniqueFd(fd);
    if (errno != EAGAIN || attempt == kBeneathAttempts) return Failure{errno};
  }
}

// The text of a symbolic link.
Result<std::string> linkText(PosixCalls& calls, int folder, const std::string& path) {
  std::array<char, PATH_MAX> buffer;
  const ssize_t length = calls.readlinkat(folder, path.c_str(), buffer.data(), buffer.size());
  if (length < 0) return Failure{errno};
  if (static_cast<std::size_t>(length) == buffer.size()) return Failure{ENAMETOOLONG};
  return std::string(buffer.data(), static_cast<std::size_t>(length));
}

// Where the file a descriptor holds lies now, as the kernel tells it.
Result<std::string> realPathOf(PosixCalls& calls, int fd) {
  const DescriptorName name = descriptorName(fd);
  return linkText(calls, name.folder, name.name);
}

// The names of a path below a folder, both as pathNames gives them; nullopt when the path
// does not begin with the folder.
std::optional<Names> namesBelow(const Names& folder, Names path) {
  if (!startsWith(path, folder)) return std::nullopt;
  path.erase(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(folder.size()));
  return path;
}

// The descriptor that a call of the system gave, or the errno code of its failure.
Result<UniqueFd> descriptorOf(int fd) {
  if (fd < 0) return Failure{errno};
  return UniqueFd(fd);
}

Mount openMount(PosixCalls& calls, const std::string& folder) {
  Mount mount{pathNames(folder), Failure{ENOENT}, {}, {}};
  if (isUnusablePath(folder)) return mount;
  mount.folder =
      descriptorOf(calls.openat(AT_FDCWD, folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!mount.folder) return mount;
  if (auto realPath = realPathOf(calls, mount.folder->get())) {
    mount.realNames = pathNames(*realPath);
    mount.realPath = std::move(*realPath);
  }
  return mount;
}

// The names below the mount's folder of a path with every link resolved. The folder is
// where it lay at start unless it has moved since: then where it lies now. A stale start
// can only find more names below it, which hide more, never less.
std::optional<Names> namesBelowRealMount(PosixCalls& calls, const Mount& mount,
                                         const Names& path) {
  if (!mount.realNames.empty()) {
    if (auto below = namesBelow(mount.realNames, path)) return below;
  }
  const auto mountPath = realPathOf(calls, mount.folder->get());
  return mountPath ? namesBelow(pathNames(*mountPath), path) : std::nullopt;
}

// The names below the mount that an absolute path spells through the mount's path, as the
// host gives it or as the folder lies; nullopt when it spells none.
std::optional<Names> namesBelowMount(PosixCalls& calls, const Mount& mount, const Names& path) {
  if (auto below = namesBelow(mount.names, path)) return below;
  return namesBelowRealMount(calls, mount, path);
}

// The names of a link's text as pathNames gives them, and a "." after the last when the text
// ends in "/" or "/.": the kernel then asks for a folder there.
Names linkNames(std::string_view text) {
  Names names = pathNames(text);
  const std::string_view last = text.substr(text.find_last_of('/') + 1);
  if (!names.empty() && text.find('/') != std::string_view::npos && (last.empty() || last == ".")) {
    names.emplace_back(".");
  }
  return names;
}

FileIdentity identityOf(const struct stat& status) { return {status.st_dev, status.st_ino}; }

// The entry `name` of the folder, a link not followed.
Result<UniqueFd> openEntry(PosixCalls& calls, int folder, const char* name, struct stat& status) {
  UniqueFd entry(calls.openat(folder, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!entry.valid() || calls.fstat(entry.get(), &status) != 0) return Failure{errno};
  return entry;
}

// A lookup of names below a mount one name at a time, for what one openat2 call refuses (an
// absolute link, even one that leads back inside) and wherever openat2 is refused. No step is
// given more than one name; an absolute link goes on from the mount's own folder. ".." is
// looked up only in a folder the walk went down into and must lead back to the very folder it
// came from: a rename that moved the way during the walk fails it, so none leads out of the
// mount. Only the folder reached so far is held open, however deep the walk goes: the folders
// above it are known by their identities. (A folder removed and its inode given to another
// could pass for it; reach() judges by where the walk ended all the same, as it does after
// every link.)
struct Walk {
  PosixCalls& calls;
  const Mount& mount;
  bool followLinks;
  std::deque<std::string> pending;   // the names still to look up, the next one first
  UniqueFd here;                     // O_PATH: what the names so far lead to
  std::vector<FileIdentity> trail;   // from the mount's own folder down to `here`
  int linksLeft = kMaxLinks;
};

void enter(Walk& walk, UniqueFd entry, const struct stat& status) {
  walk.here = std::move(entry);
  walk.trail.push_back(identityOf(status));
}

// Each step of a walk gives the errno code that ends the walk, or kWentOn.
constexpr int kWentOn = 0;

int startAtMount(Walk& walk) {
  struct stat status {};
  Result<UniqueFd> top = openEntry(walk.calls, walk.mount.folder->get(), ".", status);
  if (!top) return top.error();
  walk.trail.clear();
  enter(walk, std::move(*top), status);
  return kWentOn;
}

// Back to the folder the walk came down from; EAGAIN, as from the kernel while renames go on,
// when ".." is no longer that folder.
int climb(Walk& walk) {
  if (walk.trail.size() == 1) return EXDEV;
  struct stat status {};
  Result<UniqueFd> parent = openEntry(walk.calls, walk.here.get(), "..", status);
  if (!parent) return parent.error();
  walk.trail.pop_back();
  if (identityOf(status) != walk.trail.back()) return EAGAIN;
  walk.here = std::move(*parent);
  return kWentOn;
}

// Puts the names of the link's text before those still pending.
int follow(Walk& walk, const UniqueFd& link) {
  if (!walk.followLinks || walk.linksLeft-- == 0) return ELOOP;
  const auto text = linkText(walk.calls, link.get(), "");
  if (!text) return text.error();
  auto names = linkNames(*text);
  if (!names.empty() && names.front() == "/") {
    auto below = namesBelowMount(walk.calls, walk.mount, names);
    if (!below) return EXDEV;
    names = std::move(*below);
    if (const int error = startAtMount(walk)) return error;
  }
  walk.pending.insert(walk.pending.begin(), names.begin(), names.end());
  return kWentOn;
}

// Looks up the next name in the folder reached so far.
int step(Walk& walk) {
  const std::string name = std::move(walk.pending.front());
  walk.pending.pop_front();
  if (name == "..") return climb(walk);
  // Left by a link's closing "/": it asks only that the name before it be a folder, which the
  // step of that name made sure of.
  if (name == ".") return kWentOn;
  // An absolute path below a mount that has no path of its own (".") leads out of it.
  if (name == "/") return EXDEV;
  struct stat status {};
  Result<UniqueFd> entry = openEntry(walk.calls, walk.here.get(), name.c_str(), status);
  if (!entry) return entry.error();
  if (S_ISLNK(status.st_mode)) return follow(walk, *entry);
  if (!walk.pending.empty() && !S_ISDIR(status.st_mode)) return ENOTDIR;
  enter(walk, std::move(*entry), status);
  return kWentOn;
}

// What the names lead to below the mount. `linkFree` tells whether no link was on the way.
Result<UniqueFd> walkBeneath(PosixCalls& calls, const Mount& mount, const Names& names,
                             bool followLinks, bool& linkFree) {
  Walk walk{calls, mount, followLinks, {names.begin(), names.end()}, UniqueFd(), {}};
  if (const int error = startAtMount(walk)) return Failure{error};
  while (!walk.pending.empty()) {
    if (const int error = step(walk)) return Failure{error};
  }
  linkFree = walk.linksLeft == kMaxLinks;
  return std::move(walk.here);
}

// Errors that tell of a name that is not there or that the rule refuses; any other is a
// failure of the system, never a missing name.
bool isOutOfReach(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
    case EACCES:
    case ELOOP:   // a link where links are not followed, or too many
    case EXDEV:   // out of the mount
    case EAGAIN:  // a rename moved the way while the names were looked up
      return true;
    default:
      return false;
  }
}

// The failure of a name out of reach; throws for any other failure.
Failure unreached(int error, std::string_view physicalPath) {
  if (!isOutOfReach(error)) throwFromError(error, "cannot reach", physicalPath);
  return Failure{error};
}

void noteHidden(const Names& names, Reached& reached) {
  if (names.empty()) return;
  reached.nameHidden = reached.nameHidden || isHiddenName(names.back());
  reached.belowHidden =
      reached.belowHidden || std::any_of(names.begin(), names.end() - 1, isHiddenName);
}

}  // namespace

int nameAttributes(std::string_view name) { return isHiddenName(name) ? kAttrHidden : 0; }

std::optional<FileIdentity> fileIdentity(const std::filesystem::path& file) {
  struct stat status {};
  if (::stat(file.c_str(), &status) != 0) return std::nullopt;
  return identityOf(status);
}

Reachability::Reachability(const std::vector<std::string>& mountFolders, ReachOptions options,
                           PosixCalls& calls)
    : options_(options), calls_(&calls), byName_(calls.openat2Refusal() != 0) {
  auto mounts = std::make_shared<std::vector<Mount>>();
  for (const std::string& folder : mountFolders) mounts->push_back(openMount(calls, folder));
  mounts_ = std::move(mounts);
}

Result<Place> Reachability::locate(std::string_view physicalPath) const {
  if (isUnusablePath(physicalPath)) return Failure{ENOENT};
  auto names = pathNames(physicalPath);
  const Mount* holder = nullptr;
  for (const Mount& mount : *mounts_) {
    if (startsWith(names, mount.names) && (!holder || mount.names.size() > holder->names.size())) {
      holder = &mount;
    }
  }
  if (!holder) return Failure{ENOENT};
  names.erase(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(holder->names.size()));
  // Only the kernel knows where ".." leads after a link; the hosts never spell it.
  if (std::find(names.begin(), names.end(), "..") != names.end()) return Failure{ENOENT};
  return Place{holder, std::move(names)};
}

Result<Reached> Reachability::reach(const Place& place, bool mayBeLinkFree) const {
  const Mount& mount = *place.mount;
  if (!mount.folder) return Failure{mount.folder.error()};
  bool linkFree = false;
  Result<UniqueFd> handle = openBelow(place, mayBeLinkFree, linkFree);
  if (!handle) return Failure{handle.error()};
  Reached reached;
  reached.handle = std::move(*handle);
  if (calls_->fstat(reached.handle.get(), &reached.status) != 0) return Failure{errno};
  noteHidden(place.names, reached);
  // Without a link on the way the names are where they lead; else the kernel tells.
  if (linkFree && !mount.realNames.empty()) {
    reached.realPath = joinBelow(mount.realPath, place.names);
    return reached;
  }
  auto realPath = realPathOf(*calls_, reached.handle.get());
  if (!realPath) return Failure{realPath.error()};
  const auto resolved = namesBelowRealMount(*calls_, mount, pathNames(*realPath));
  if (!resolved) return Failure{EXDEV};
  reached.realPath = std::move(*realPath);
  noteHidden(*resolved, reached);
  return reached;
}

Result<ReachedFolder> Reachability::reachPath(std::string_view physicalPath) const {
  auto place = locate(physicalPath);
  if (!place) return unreached(place.error(), physicalPath);
  auto reached = reach(*place);
  if (!reached) return unreached(reached.error(), physicalPath);
  return ReachedFolder{std::move(*place), std::move(*reached)};
}

Result<ReachedFolder> Reachability::reachFolder(std::string_view physicalPath) const {
  auto folder = reachPath(physicalPath);
  if (folder && !S_ISDIR(folder->reached.status.st_mode)) return Failure{ENOTDIR};
  return folder;
}

Result<ServableFile> Reachability::servableFile(std::string_view physicalPath) const {
  auto found = reachPath(physicalPath);
  if (!found) return Failure{found.error()};
  Reached& reached = found->reached;
  // Only a regular file is ever opened for reading: opening a FIFO would wait for a writer.
  if (!S_ISREG(reached.status.st_mode) || hiddenFromSight(reached) ||
      isUnserved(reached.status)) {
    return Failure{ENOENT};
  }
  // The descriptor opened for reading holds the very file whose status was taken.
  Result<UniqueFd> descriptor = reopen(reached.handle, O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (!descriptor) return unreached(descriptor.error(), physicalPath);
  return ServableFile{std::move(*descriptor), reached.status, std::move(reached.realPath)};
}

std::optional<LinkedEntry> Reachability::linkedEntry(const Place& folder,
                                                     const std::string& name) const {
  if (!options_.followSymlinks) return std::nullopt;
  Place place = folder;
  place.names.push_back(name);
  const auto reached = reach(place, false);
  if (!reached) {
    // A link that leads out is left out, even a broken one; one broken inside is listed as
    // what it is.
    if (reached.error() == EXDEV) return std::nullopt;
    return LinkedEntry{std::nullopt, nameAttributes(name)};
  }
  if (isUnserved(reached->status)) return std::nullopt;
  const bool isFolder = S_ISDIR(reached->status.st_mode);
  // The server refuses a file below a hidden folder, wherever the link that leads to it is.
  if (!isFolder && options_.hideHiddenFolders && reached->belowHidden) return std::nullopt;
  const bool hidden = reached->nameHidden || (isFolder && reached->belowHidden);
  return LinkedEntry{reached->status, hidden ? kAttrHidden : 0};
}

Result<UniqueFd> Reachability::openBelow(const Place& place, bool mayBeLinkFree,
                                         bool& linkFree) const {
  const bool follow = options_.followSymlinks;
  if (!byName_) {
    const std::string path = relativePath(place.names);
    const int folder = place.mount->folder->get();
    Result<UniqueFd> opened = Failure{ELOOP};
    if (mayBeLinkFree || !follow) {
      opened = openBeneath(*calls_, folder, path, beneath(O_PATH | O_CLOEXEC, RESOLVE_NO_SYMLINKS));
      linkFree = opened.has_value();
    }
    if (!opened && opened.error() == ELOOP && follow) {
      opened = openBeneath(*calls_, folder, path, beneath(O_PATH | O_CLOEXEC));
    }
    // One call refuses every absolute link, gives up on a ".." while renames go on anywhere
    // on the system, and takes no path of PATH_MAX bytes or more: only a lookup a name at a
    // time tells where those lead.
    if (opened || (opened.error() != EXDEV && opened.error() != EAGAIN &&
                   opened.error() != ENAMETOOLONG)) {
      return opened;
    }
  }
  return walkBeneath(*calls_, *place.mount, place.names, follow, linkFree);
}

// A folder opens as its own ".", which spares /proc; one that may be read but not searched
// opens by its /proc name all the same.
Result<UniqueFd> Reachability::reopen(const UniqueFd& handle, int flags) const {
  if ((flags & O_DIRECTORY) != 0) {
    Result<UniqueFd> folder = descriptorOf(calls_->openat(handle.get(), ".", flags));
    if (folder || folder.error() != EACCES) return folder;
  }
  const DescriptorName name = descriptorName(handle.get());
  return descriptorOf(calls_->openat(name.folder, name.name.c_str(), flags));
}

bool Reachability::isUnserved(const struct stat& status) const {
  return options_.unserved == FileIdentity{status.st_dev, status.st_ino};
}

bool Reachability::hiddenFromSight(const Reached& reached) const {
  return (options_.hideHiddenFolders && reached.belowHidden) ||
         (options_.hideHiddenFiles && reached.nameHidden);
}

std::string lookupNote(PosixCalls& calls) {
  const int refusal = calls.openat2Refusal();
  if (refusal == 0) return "names below each folder are looked up with openat2";
  return "openat2 is refused here (" + std::generic_category().message(refusal) +
         "): names below each folder are looked up one at a time with openat";
}

}  // namespace quorvel
