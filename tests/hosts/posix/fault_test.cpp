#include <fcntl.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "port/file_system.h"
#include "hosts/posix/posix_file_system.h"
#include "hosts/posix/reachability.h"
#include "temp_tree.h"

namespace quorvel::test {
namespace {

// The real calls, with the faults a test arms.
class FaultyCalls : public PosixCalls {
 public:
  int openError = 0;           // every open fails with this
  int readdirErrorAfter = -1;  // readdir fails with EIO after this many entries
  std::string statFailsFor;    // describing the entry of this name fails
  std::string reachFailsFor;   // opening a path that holds this name fails ...
  int reachError = EACCES;     // ... with this
  int renamesElsewhere = 0;    // so many openat2 calls give up, as when a rename races them
  int openat2Error = 0;        // openat2 is refused with this, as in a sandbox
  bool noBirthTimes = false;   // as a disk that records none
  int statxError = 0;          // statx fails with this

  int openat(int dirFd, const char* path, int flags) override {
    if (openError != 0) return fail(openError);
    if (holdsFailingName(path)) return fail(reachError);
    return PosixCalls::openat(dirFd, path, flags);
  }

  int openat2(int dirFd, const char* path, const open_how& how) override {
    if (openat2Error != 0) return fail(openat2Error);
    if (openError != 0) return fail(openError);
    if (renamesElsewhere > 0) {
      --renamesElsewhere;
      return fail(EAGAIN);
    }
    if (holdsFailingName(path)) return fail(reachError);
    return PosixCalls::openat2(dirFd, path, how);
  }

  dirent* readdir(DIR* dir) override {
    if (readdirErrorAfter == 0) return static_cast<dirent*>(failNull(EIO));
    --readdirErrorAfter;
    return PosixCalls::readdir(dir);
  }

  int fstatat(int dirFd, const char* path, struct stat* status, int flags) override {
    if (path == statFailsFor) return fail(EACCES);
    return PosixCalls::fstatat(dirFd, path, status, flags);
  }

  int statx(int dirFd, const char* path, int flags, unsigned mask,
            struct statx* status) override {
    if (statxError != 0) return fail(statxError);
    const int result = PosixCalls::statx(dirFd, path, flags, mask, status);
    if (noBirthTimes) status->stx_mask &= ~STATX_BTIME;
    return result;
  }

 private:
  bool holdsFailingName(std::string_view path) const {
    if (reachFailsFor.empty()) return false;
    const std::string spelled = "/" + std::string(path) + "/";
    return spelled.find("/" + reachFailsFor + "/") != std::string::npos;
  }
  static int fail(int error) {
    errno = error;
    return -1;
  }
  static void* failNull(int error) {
    errno = error;
    return nullptr;
  }
};

class FaultTest : public TempTree {
 protected:
  void SetUp() override {
    TempTree::SetUp();
    fileSystem_.emplace(rule({}, calls_));
  }

  FaultyCalls calls_;
  std::optional<PosixFileSystem> fileSystem_;
};

TEST_F(FaultTest, ReadFailureMidWalkIsAnError) {
  for (const char* name : {"a", "b", "c", "d"}) makeFile(name);
  const auto folder = fileSystem_->GetFolder(root_);
  calls_.readdirErrorAfter = 3;
  try {
    folder->Files();
    FAIL() << "no error";
  } catch (const FileSystemError& error) {
    EXPECT_NE(std::string(error.what()).find("Input/output error"), std::string::npos);
  }
  // The walk is not retried with half a folder: the next ask fails too.
  EXPECT_THROW(folder->subfolders(), FileSystemError);
}

TEST_F(FaultTest, RefusedOpenIsAnError) {
  calls_.openError = EACCES;
  EXPECT_FALSE(fileSystem_->FolderExists(root_));
  try {
    fileSystem_->GetFolder(root_);
    FAIL() << "no error";
  } catch (const FileSystemError& error) {
    EXPECT_NE(std::string(error.what()).find("Permission denied"), std::string::npos);
  }
}

// What cannot be described is listed as a system entry, which the server never sends.
TEST_F(FaultTest, EntryThatCannotBeDescribed) {
  makeFile("target", "abc");
  makeLink("target", "link");
  const struct {
    const char* name;
    const char* statFails;
    const char* reachFails;
    int attributes;
    std::optional<std::uint64_t> size;
  } cases[] = {
      {"link", "", "", 0, 3},                                  // as its target
      {"link", "", "link", kAttrSystem, std::strlen("target")},  // as the link itself
      {"link", "link", "", 0, 3},                              // a link by its folder entry
      {"target", "target", "", kAttrSystem, std::nullopt},     // a file with no size
  };
  for (const auto& [name, statFails, reachFails, attributes, size] : cases) {
    SCOPED_TRACE(std::string(name) + ", stat fails for '" + statFails + "', open for '" +
                 reachFails + "'");
    calls_.statFailsFor = statFails;
    calls_.reachFailsFor = reachFails;
    const auto folder = fileSystem_->GetFolder(root_);
    const auto* entry = findFile(*folder, name);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->attributes, attributes);
    EXPECT_EQ(entry->size, size);
    EXPECT_EQ(folder->Files().size(), 2u);
  }
}

// The kernel gives up on a ".." while anything on the system is renamed; that is no answer.
// The lookup is tried again; where the renames never stop long enough, it goes a name at a time.
TEST_F(FaultTest, LookupsThatRenamesElsewhereInterruptAreTriedAgain) {
  makeFile("target", "abc");
  makeFolder("sub");
  makeLink("../target", "sub/up");
  const struct {
    int renames;
    bool stopped;  // before the lookups were done
  } cases[] = {{20, true}, {1'000'000, false}};
  for (const auto& [renames, stopped] : cases) {
    SCOPED_TRACE(renames);
    calls_.renamesElsewhere = renames;
    const auto folder = fileSystem_->GetFolder(path("sub"));
    const auto* up = findFile(*folder, "up");
    ASSERT_NE(up, nullptr);
    EXPECT_EQ(up->attributes, 0);
    EXPECT_EQ(up->size, 3u);
    EXPECT_TRUE(rule({}, calls_).servableFile(path("sub/up")));
    EXPECT_EQ(calls_.renamesElsewhere == 0, stopped);
  }
}

// openat2 works wherever it opens "/": a sandbox that refuses it with any error leaves the
// lookups to openat a name at a time, and the log says why.
TEST_F(FaultTest, AnyFailureOfTheFirstOpenat2MeansItIsRefused) {
  makeFile("target", "abc");
  makeFolder("sub");
  makeLink("../target", "sub/up");
  for (const int error : {ENOSYS, EPERM, EACCES, EINVAL, EOPNOTSUPP, ENOMEM}) {
    SCOPED_TRACE(std::strerror(error));
    FaultyCalls calls;
    calls.openat2Error = error;
    EXPECT_EQ(lookupNote(calls), "openat2 is refused here (" +
                                     std::generic_category().message(error) +
                                     "): names below each folder are looked up one at a time "
                                     "with openat");
    const Reachability reach = rule({}, calls);
    EXPECT_TRUE(PosixFileSystem(reach).FolderExists(path("sub")));
    EXPECT_TRUE(reach.servableFile(path("target")));
    EXPECT_TRUE(reach.servableFile(path("sub/up")));
  }
}

// Only a name that is not there or that the rule refuses is missing; any other failure of the
// system is an error, whether openat2 looks the names up or openat one at a time.
TEST_F(FaultTest, OnlyAnAbsentOrRefusedNameIsMissing) {
  makeFolder("sub");
  makeFile("sub/file.txt", "abc");
  makeFile("top.txt", "top");
  const struct {
    int error;
    bool missing;
  } cases[] = {
      {ENOENT, true}, {ENOTDIR, true}, {EACCES, true},  {ELOOP, true},  {EXDEV, true},
      {ENAMETOOLONG, true}, {EIO, false}, {ENOMEM, false}, {ESTALE, false}, {ENOSYS, false},
      {EPERM, false},
  };
  for (const int refusal : {0, ENOSYS}) {
    for (const auto& [error, missing] : cases) {
      SCOPED_TRACE(std::string(std::strerror(error)) + (refusal ? ", openat2 refused" : ""));
      FaultyCalls calls;
      calls.openat2Error = refusal;
      calls.reachFailsFor = "sub";
      calls.reachError = error;
      const Reachability reach = rule({}, calls);
      PosixFileSystem fileSystem(reach);
      if (missing) {
        EXPECT_FALSE(fileSystem.FolderExists(path("sub")));
        EXPECT_FALSE(reach.servableFile(path("sub/file.txt")));
      } else {
        EXPECT_THROW(fileSystem.FolderExists(path("sub")), FileSystemError);
        EXPECT_THROW(reach.servableFile(path("sub/file.txt")), FileSystemError);
      }
      EXPECT_TRUE(reach.servableFile(path("top.txt")));
    }
  }
  // Without descriptors the service is unavailable, the folder not missing.
  FaultyCalls exhausted;
  exhausted.reachFailsFor = "sub";
  exhausted.reachError = EMFILE;
  EXPECT_THROW(rule({}, exhausted).reachFolder(path("sub")), FileSystemExhausted);
}

// Where the disk records no birth time, or cannot be asked, none is named.
TEST_F(FaultTest, NoCreationTimeWhereTheDiskGivesNone) {
  makeFolder("sub");
  makeFile("target");
  makeLink("target", "link");
  const auto folder = fileSystem_->GetFolder(root_);
  for (const bool noBirthTimes : {true, false}) {
    calls_.noBirthTimes = noBirthTimes;
    calls_.statxError = noBirthTimes ? 0 : EACCES;
    for (const char* name : {"", "sub", "target", "link"}) {
      EXPECT_EQ(folder->creationTime(name), std::nullopt) << name << " " << noBirthTimes;
    }
  }
}

}  // namespace
}  // namespace quorvel::test
