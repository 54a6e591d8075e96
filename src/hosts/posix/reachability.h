#pragma once

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hosts/posix/posix_calls.h"
#include "hosts/posix/result.h"

namespace quorvel {

// What may be listed and served below the mounts, as the host sets it.
// A file as the disk knows it, whatever its names.
struct FileIdentity {
  dev_t device;
  ino_t inode;
  bool operator==(const FileIdentity&) const = default;
};

// The file at the path, links followed; nullopt when none is there.
std::optional<FileIdentity> fileIdentity(const std::filesystem::path& file);

struct ReachOptions {
  // When false, no symbolic link below a mount is listed or passed through.
  bool followSymlinks = true;
  bool hideHiddenFiles = false;    // the listing's HideHiddenSystemFiles
  bool hideHiddenFolders = false;  // the listing's HideHiddenFolders
  // A file neither listed nor served by any of its names, as the page script.
  std::optional<FileIdentity> unserved = std::nullopt;
};

// The attribute bits a name alone gives: hidden for a name beginning with ".".
int nameAttributes(std::string_view name);

// A physical folder below which names may be reached, opened once, through whatever links
// its own path holds: everything below it is judged against that very folder.
struct Mount {
  std::vector<std::string> names;  // of its path as the host spells it
  // O_PATH, or why it could not be opened.
  Result<UniqueFd> folder = Failure{ENOENT};
  std::string realPath;                // where the folder lay when it was opened ...
  std::vector<std::string> realNames;  // ... and its names
};

// A physical path as the mount that holds it and the names below that mount.
struct Place {
  const Mount* mount = nullptr;
  std::vector<std::string> names;
};

// What the names of a place lead to, opened with O_PATH: nothing is open for reading, so no
// FIFO or device has been touched.
struct Reached {
  UniqueFd handle;
  struct stat status {};
  std::string realPath;      // where the names led, every link resolved
  bool nameHidden = false;   // its name, as asked or as the links led, begins with "."
  bool belowHidden = false;  // so does a folder between the mount and it
};

struct ReachedFolder {
  Place place;
  Reached reached;
};

// A regular file that may be sent, open for reading.
struct ServableFile {
  UniqueFd descriptor;
  struct stat status {};     // of the open file
  std::string realPath;      // where the links led: its type is judged by this name

  // Opens exactly this file again, whatever its path names by now.
  std::string openPath() const { return descriptorPath(descriptor.get()); }
};

// How a symbolic link in a listed folder is listed: as its target, or as the link itself (a
// system entry) when it leads to nothing inside the mount.
struct LinkedEntry {
  std::optional<struct stat> target;
  int attributes = 0;
};

// A listed folder's judge of its links: nullopt leaves the link out of the listing.
using LinkJudge = std::function<std::optional<LinkedEntry>(const std::string& name)>;

// The one rule for what may be reached, used by the listing and by the file server alike.
// Names are opened from their mount's folder down by lookups that may not leave it
// (RESOLVE_BENEATH; an absolute link is followed only when it names a path below the mount,
// and then from the mount's folder; where openat2 is refused, by one openat a name with
// O_NOFOLLOW, links read and followed by the same rule), and whatever is then judged or sent is that open file,
// never a path opened again. A name the listing's hiding settings hide, by its own spelling
// or by where its links lead, is never served.
// Copies share the mounts; safe from any thread.
class Reachability {
 public:
  Reachability(const std::vector<std::string>& mountFolders, ReachOptions options,
               PosixCalls& calls = PosixCalls::real());

  PosixCalls& calls() const { return *calls_; }

  // The mount that holds the physical path (the longest prefix of whole names) and the names
  // below it. ENOENT for a path in no mount or with ".." below its mount.
  Result<Place> locate(std::string_view physicalPath) const;

  // Opens the place. EXDEV when it would lead out of the mount, ELOOP for a link when links
  // are not followed. `mayBeLinkFree` false skips the lookup that would find no link on the
  // way, for a name known to be one.
  Result<Reached> reach(const Place& place, bool mayBeLinkFree = true) const;

  // The folder at the physical path; a failure when it is not there or out of reach. Any
  // other failure of the system throws FileSystemError (FileSystemExhausted without
  // descriptors): it is no missing folder.
  Result<ReachedFolder> reachFolder(std::string_view physicalPath) const;

  // The regular file that the server may send for the physical path; a failure is answered
  // as a missing file. Throws as reachFolder does.
  Result<ServableFile> servableFile(std::string_view physicalPath) const;

  // How the symbolic link `name` in the folder at `folder` is listed; nullopt when not at all.
  std::optional<LinkedEntry> linkedEntry(const Place& folder, const std::string& name) const;

  // True for the file that is neither listed nor served, by whatever name.
  bool isUnserved(const struct stat& status) const;
  const std::optional<FileIdentity>& unserved() const { return options_.unserved; }

  // A second descriptor of the very file that handle holds.
  Result<UniqueFd> reopen(const UniqueFd& handle, int flags) const;

 private:
  // The O_PATH handle of what the place's names lead to. `linkFree` tells whether it was
  // reached without a symbolic link on the way.
  Result<UniqueFd> openBelow(const Place& place, bool mayBeLinkFree, bool& linkFree) const;
  // What the physical path leads to; throws as reachFolder does.
  Result<ReachedFolder> reachPath(std::string_view physicalPath) const;
  bool hiddenFromSight(const Reached& reached) const;

  std::shared_ptr<const std::vector<Mount>> mounts_;
  ReachOptions options_;
  PosixCalls* calls_;
  bool byName_;  // openat2 is refused: every lookup goes a name at a time
};

// How names are looked up here, as a line for the log at start.
std::string lookupNote(PosixCalls& calls = PosixCalls::real());

}  // namespace quorvel
