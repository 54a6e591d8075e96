#include "hosts/cache/folder_cache.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <latch>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "hosts/posix/file_type.h"
#include "hosts/posix/posix_file_system.h"
#include "temp_tree.h"

namespace quorvel::test {
namespace {

// The real calls, counted; statfs can be made to report another kind of file system.
class CountingCalls : public PosixCalls {
 public:
  std::atomic<int> readdirs = 0;
  std::atomic<int> stats = 0;
  unsigned long fileSystemType = 0;  // 0: the real one
  std::function<void()> duringRead;  // runs once, at the next readdir
  std::function<void()> afterStat;   // runs once, after the next fstatat

  dirent* readdir(DIR* dir) override {
    ++readdirs;
    if (duringRead) std::exchange(duringRead, nullptr)();
    return PosixCalls::readdir(dir);
  }

  int fstatat(int dirFd, const char* path, struct stat* status, int flags) override {
    ++stats;
    const int result = PosixCalls::fstatat(dirFd, path, status, flags);
    if (afterStat) std::exchange(afterStat, nullptr)();
    return result;
  }

  int statfs(const char* path, struct statfs* status) override {
    const int result = PosixCalls::statfs(path, status);
    if (result == 0 && fileSystemType != 0) status->f_type = static_cast<long>(fileSystemType);
    return result;
  }
};

// Everything a listing takes from a folder, one line an entry.
std::string describe(Folder& folder) {
  std::string text;
  for (const auto& file : folder.Files()) {
    text += file.name + " " + std::to_string(file.size.value_or(~0ull)) + " " +
            std::to_string(file.attributes) + " " + file.type + "\n";
  }
  for (const auto& subfolder : folder.subfolders()) {
    text += subfolder.name + "/ " + std::to_string(subfolder.attributes) + "\n";
  }
  return text;
}

class FolderCacheTest : public TempTree {
 protected:
  void SetUp() override {
    TempTree::SetUp();
    useCache(cache_);
    uncached_.emplace(rule());
  }

  void useCache(std::shared_ptr<FolderCache> cache) {
    cache_ = std::move(cache);
    cached_.emplace(rule({}, calls_), cache_);
  }

  // Lists the folder through the cache and tells whether that read the disk.
  bool readsDisk(const std::string& folder) {
    const int before = calls_.readdirs;
    cached_->GetFolder(folder)->Files();
    return calls_.readdirs != before;
  }

  std::string listed(const std::string& folder) { return describe(*cached_->GetFolder(folder)); }
  std::string onDisk(const std::string& folder) { return describe(*uncached_->GetFolder(folder)); }

  // Makes the folder with the file f.txt of one byte, and has the cache keep it.
  void cacheOneFile(const std::string& folder) {
    makeFolder(folder);
    makeFile(folder + "/f.txt", "1");
    EXPECT_EQ(listed(path(folder)), onDisk(path(folder)));
    ASSERT_FALSE(readsDisk(path(folder)));
  }

  void append(std::string_view name, std::string_view bytes) const {
    std::ofstream(path(name), std::ios::binary | std::ios::app) << bytes;
  }

  CountingCalls calls_;
  std::shared_ptr<FolderCache> cache_ = std::make_shared<FolderCache>();
  std::optional<PosixFileSystem> cached_;
  std::optional<PosixFileSystem> uncached_;
};

TEST_F(FolderCacheTest, UnchangedFolderIsServedFromTheSnapshot) {
  ASSERT_TRUE(cache_->enabled());
  makeFile("a.txt", "abc");
  makeFolder("sub");
  EXPECT_TRUE(readsDisk(root_));
  const int readdirs = calls_.readdirs, stats = calls_.stats;
  const auto first = cached_->GetFolder(root_);
  const auto second = cached_->GetFolder(root_ + "/");
  EXPECT_EQ(describe(*first), onDisk(root_));
  EXPECT_EQ(&first->Files(), &second->Files());
  EXPECT_EQ(calls_.readdirs, readdirs);
  EXPECT_EQ(calls_.stats, stats);
}

TEST_F(FolderCacheTest, EveryKindOfChangeIsInTheNextListing) {
  makeFile("a.txt", "abc");
  makeFile("b.txt", "12345");
  makeFile("c.txt");
  const struct {
    const char* change;
    std::function<void()> make;
  } cases[] = {
      {"file grows", [&] { append("a.txt", "more bytes"); }},
      {"file shrinks", [&] { makeFile("b.txt", "1"); }},
      {"file created", [&] { makeFile("new.txt"); }},
      {"file deleted", [&] { std::filesystem::remove(path("new.txt")); }},
      {"file renamed", [&] { std::filesystem::rename(path("a.txt"), path("d.txt")); }},
      {"file made hidden", [&] { std::filesystem::rename(path("d.txt"), path(".d.txt")); }},
      {"subfolder added", [&] { makeFolder("sub"); }},
      {"subfolder renamed", [&] { std::filesystem::rename(path("sub"), path(".sub")); }},
      {"file replaced by a pipe",
       [&] {
         std::filesystem::remove(path("c.txt"));
         ASSERT_EQ(::mkfifo(path("c.txt").c_str(), 0600), 0);
       }},
      {"mode changed", [&] { ASSERT_EQ(::chmod(path("b.txt").c_str(), 0600), 0); }},
  };
  for (const auto& [change, make] : cases) {
    SCOPED_TRACE(change);
    listed(root_);
    const auto before = listed(root_);
    ASSERT_FALSE(readsDisk(root_));
    make();
    EXPECT_TRUE(readsDisk(root_));
    EXPECT_EQ(listed(root_), onDisk(root_));
    if (std::string_view(change) != "mode changed") {
      EXPECT_NE(listed(root_), before);
    }
  }
}

TEST_F(FolderCacheTest, ChangeDuringTheReadIsInTheNextListing) {
  makeFile("early");
  calls_.duringRead = [&] { makeFile("late"); };
  EXPECT_TRUE(readsDisk(root_));
  EXPECT_TRUE(readsDisk(root_));
  EXPECT_EQ(listed(root_), onDisk(root_));
}

TEST_F(FolderCacheTest, PageInFlightKeepsItsSnapshot) {
  makeFile("a.txt", "abc");
  const auto inFlight = cached_->GetFolder(root_);
  const auto before = describe(*inFlight);
  makeFile("b.txt");
  EXPECT_NE(listed(root_), before);  // the snapshot was dropped ...
  EXPECT_EQ(describe(*inFlight), before);  // ... and the page that holds it still reads it
}

TEST_F(FolderCacheTest, FolderReplacedUnderItsPathIsReadAgain) {
  makeFolder("a");
  makeFolder("a/b");
  makeFile("a/b/old");
  EXPECT_EQ(listed(path("a/b")), onDisk(path("a/b")));
  // Renaming a folder above sends nothing to the watch on a/b.
  std::filesystem::rename(path("a"), path("a-old"));
  std::filesystem::create_directories(path("a/b"));
  makeFile("a/b/new");
  EXPECT_EQ(listed(path("a/b")), "new 0 0 File\n");
}

TEST_F(FolderCacheTest, PathsThatCanChangeWithoutAnEventAreReadEveryTime) {
  makeFolder("real");
  makeFolder("real/sub");
  makeFile("real/sub/a.txt");
  makeLink("real", "link");
  for (const auto& folder : {path("link/sub"), path("real/./sub"), path("real//sub")}) {
    SCOPED_TRACE(folder);
    EXPECT_TRUE(readsDisk(folder));
    EXPECT_TRUE(readsDisk(folder));
    EXPECT_EQ(listed(folder), onDisk(folder));
  }
  EXPECT_TRUE(readsDisk(path("real/sub")));
  EXPECT_FALSE(readsDisk(path("real/sub")));
}

TEST_F(FolderCacheTest, EntriesThatCanChangeWithoutAnEventKeepTheFolderOutOfTheCache) {
  makeFolder("elsewhere");
  makeFile("elsewhere/target", "abc");
  const struct {
    const char* entry;
    std::function<void(const std::string&)> make;
  } cases[] = {
      {"link to a file", [&](const std::string& at) { makeLink("../elsewhere/target", at); }},
      {"link to a folder", [&](const std::string& at) { makeLink("../elsewhere", at); }},
      {"dangling link", [&](const std::string& at) { makeLink("nowhere", at); }},
      {"second name of a file",
       [&](const std::string& at) {
         ASSERT_EQ(::link(path("elsewhere/target").c_str(), path(at).c_str()), 0);
       }},
  };
  for (const auto& [entry, make] : cases) {
    SCOPED_TRACE(entry);
    const std::string folder = std::string("with ") + entry;
    makeFolder(folder);
    makeFile(folder + "/plain");
    make(folder + "/entry");
    EXPECT_TRUE(readsDisk(path(folder)));
    EXPECT_TRUE(readsDisk(path(folder)));
  }
  // A linked file's new size is in the next listing, though its folder saw no change.
  append("elsewhere/target", "def");
  const auto folder = cached_->GetFolder(path("with link to a file"));
  const auto* linked = findFile(*folder, "entry");
  ASSERT_NE(linked, nullptr);
  EXPECT_EQ(linked->size, 6u);
}

TEST_F(FolderCacheTest, ListingsThatFollowLinksAndThoseThatDoNotShareNoSnapshot) {
  makeFile("plain");
  makeLink("plain", "link");
  PosixFileSystem notFollowing(rule({.followSymlinks = false}, calls_), cache_);
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(namesOf(notFollowing.GetFolder(root_)->Files()), (std::vector<std::string>{"plain"}));
    EXPECT_EQ(namesOf(cached_->GetFolder(root_)->Files()),
              (std::vector<std::string>{"link", "plain"}));
  }
}

// How a link is listed depends on the rule that judges it: its mount and the hiding settings.
TEST_F(FolderCacheTest, NoListingTakesAnotherRulesJudgementOfALink) {
  makeFolder(".hidden");
  makeFile(".hidden/key.txt", "key");
  makeFolder("shared");
  makeFile("shared/plain");
  makeLink("../.hidden/key.txt", "shared/key-link");
  PosixFileSystem hidingFolders(rule({.hideHiddenFolders = true}, calls_), cache_);
  PosixFileSystem mountedBelow(Reachability({path("shared")}, {}, calls_), cache_);
  const std::vector<std::string> all = {"key-link", "plain"}, plainOnly = {"plain"};
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(namesOf(cached_->GetFolder(path("shared"))->Files()), all);
    EXPECT_EQ(namesOf(hidingFolders.GetFolder(path("shared"))->Files()), plainOnly);
    EXPECT_EQ(namesOf(mountedBelow.GetFolder(path("shared"))->Files()), plainOnly);
  }
}

TEST_F(FolderCacheTest, FoldersOnFileSystemsWithoutReliableEventsAreReadEveryTime) {
  makeFile("a.txt");
  for (const unsigned long type : std::initializer_list<unsigned long>{
           NFS_SUPER_MAGIC, SMB2_SUPER_MAGIC, FUSE_SUPER_MAGIC, PROC_SUPER_MAGIC}) {
    SCOPED_TRACE(type);
    calls_.fileSystemType = type;
    EXPECT_TRUE(readsDisk(root_));
    EXPECT_TRUE(readsDisk(root_));
  }
  calls_.fileSystemType = 0;
  EXPECT_TRUE(readsDisk(root_));
  EXPECT_FALSE(readsDisk(root_));
}

TEST_F(FolderCacheTest, LeastRecentlyUsedFolderGoesFirst) {
  useCache(std::make_shared<FolderCache>(FolderCacheLimits{.folders = 2}));
  for (const char* name : {"one", "two", "three"}) makeFolder(name);
  EXPECT_TRUE(readsDisk(path("one")));
  EXPECT_TRUE(readsDisk(path("two")));
  EXPECT_TRUE(readsDisk(path("three")));  // "one" goes
  EXPECT_FALSE(readsDisk(path("three")));
  EXPECT_FALSE(readsDisk(path("two")));
  EXPECT_TRUE(readsDisk(path("one")));  // "three" goes
  EXPECT_FALSE(readsDisk(path("two")));
  EXPECT_TRUE(readsDisk(path("three")));
}

TEST_F(FolderCacheTest, TotalEntriesAreBounded) {
  useCache(std::make_shared<FolderCache>(FolderCacheLimits{.entries = 3}));
  for (const char* name : {"big", "small", "other"}) makeFolder(name);
  for (const char* name : {"big/1", "big/2", "big/3", "big/4", "small/1", "small/2", "other/1",
                           "other/2"}) {
    makeFile(name);
  }
  EXPECT_TRUE(readsDisk(path("big")));
  EXPECT_TRUE(readsDisk(path("big")));  // larger than the whole bound
  EXPECT_TRUE(readsDisk(path("small")));
  EXPECT_FALSE(readsDisk(path("small")));
  EXPECT_TRUE(readsDisk(path("other")));  // "small" goes to make room
  EXPECT_FALSE(readsDisk(path("other")));
  EXPECT_TRUE(readsDisk(path("small")));
}

int eventQueueBound() {
  int queueBound = 0;
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> queueBound;
  return queueBound > 0 && queueBound <= (1 << 20) ? queueBound : 0;
}

TEST_F(FolderCacheTest, LostEventsDropEveryFolder) {
  const int queueBound = eventQueueBound();
  if (queueBound == 0) GTEST_SKIP() << "event queue bound unknown";
  for (const char* name : {"quiet", "still", "busy"}) makeFolder(name);
  for (const char* name : {"quiet", "still", "busy"}) EXPECT_TRUE(readsDisk(path(name)));
  // Alternating kinds of event, so that none is merged with the one before it.
  const int file = ::open(path("busy/log").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(file, 0);
  for (int i = 0; i <= queueBound; ++i) {
    ASSERT_EQ(::write(file, "x", 1), 1);
    ASSERT_EQ(::fchmod(file, i % 2 == 0 ? 0600 : 0644), 0);
  }
  ::close(file);
  EXPECT_TRUE(readsDisk(path("quiet")));
  EXPECT_TRUE(readsDisk(path("still")));
  EXPECT_EQ(listed(path("busy")), onDisk(path("busy")));
}

// Each watch given back queues an event: a folder with more files than the queue holds,
// dropped on a change, leaves the other folders kept.
TEST_F(FolderCacheTest, DroppingAFolderOfManyFilesKeepsTheOthers) {
  const int queueBound = eventQueueBound();
  if (queueBound == 0 || defaultFileWatches() <= static_cast<std::size_t>(queueBound) + 8) {
    GTEST_SKIP() << "event queue bound unknown, or more than the watches";
  }
  cacheOneFile("small");
  makeFolder("large");
  for (int i = 0; i <= queueBound; ++i) makeFile("large/" + std::to_string(i));
  EXPECT_TRUE(readsDisk(path("large")));
  ASSERT_FALSE(readsDisk(path("large")));
  makeFile("large/new");
  EXPECT_EQ(listed(path("large")), onDisk(path("large")));
  EXPECT_FALSE(readsDisk(path("small")));
}

TEST_F(FolderCacheTest, WithoutInotifyEveryFolderIsReadFresh) {
  // No descriptor is left to create an inotify instance with.
  rlimit limits{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limits), 0);
  const int lowestFree = ::dup(0);
  ASSERT_GE(lowestFree, 0);
  ::close(lowestFree);
  rlimit tight = limits;
  tight.rlim_cur = static_cast<rlim_t>(lowestFree);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  auto cache = std::make_shared<FolderCache>();  // nothing else here: sanitizers need descriptors
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limits), 0);
  useCache(std::move(cache));
  EXPECT_FALSE(cache_->enabled());
  makeFile("a.txt");
  EXPECT_TRUE(readsDisk(root_));
  EXPECT_TRUE(readsDisk(root_));
  EXPECT_EQ(listed(root_), onDisk(root_));
}

TEST_F(FolderCacheTest, ListingsDuringChangesEndWithTheFinalState) {
  constexpr int kReaders = 4, kRounds = 200, kChanges = 300;
  makeFolder("busy");
  std::latch writerDone(1);
  std::vector<std::string> finalListings(kReaders);
  std::vector<std::thread> readers;
  for (int reader = 0; reader < kReaders; ++reader) {
    readers.emplace_back([&, reader] {
      for (int round = 0; round < kRounds; ++round) listed(path("busy"));
      writerDone.wait();
      finalListings[reader] = listed(path("busy"));
    });
  }
  for (int i = 0; i < kChanges; ++i) {
    const auto name = "busy/file" + std::to_string(i % 7);
    if (i % 3 == 2) {
      std::filesystem::remove(path(name));
    } else {
      append(name, std::string(static_cast<std::size_t>(i), 'x'));
    }
  }
  writerDone.count_down();
  for (auto& reader : readers) reader.join();
  const auto expected = onDisk(path("busy"));
  for (const auto& listing : finalListings) EXPECT_EQ(listing, expected);
  EXPECT_EQ(listed(path("busy")), expected);
}


// The change's event drops the entry of the read under way, and a lookup in the meantime
// starts a new one for the folder as it is now: the older read must not leave its snapshot
// in the new entry.
// Two pages at once read a folder not yet kept: each watches the same files, and the folder
// is kept all the same.
TEST_F(FolderCacheTest, FolderReadTwiceAtOnceIsKept) {
  makeFolder("both");
  makeFile("both/a");
  makeFile("both/b");
  calls_.afterStat = [&] { EXPECT_TRUE(readsDisk(path("both"))); };
  EXPECT_TRUE(readsDisk(path("both")));
  EXPECT_FALSE(readsDisk(path("both")));
  EXPECT_EQ(listed(path("both")), onDisk(path("both")));
}

TEST_F(FolderCacheTest, ReadOvertakenByALaterOneLeavesTheLaterSnapshot) {
  makeFile("a", "abc");
  std::string laterRead;
  calls_.afterStat = [&] {
    append("a", "def");
    laterRead = listed(root_);
  };
  EXPECT_EQ(listed(root_), "a 3 0 File\n");
  EXPECT_EQ(laterRead, "a 6 0 File\n");
  EXPECT_EQ(listed(root_), laterRead);
  EXPECT_FALSE(readsDisk(root_));
}

// A log that a program keeps open and writes to: no close comes, only the writes.
TEST_F(FolderCacheTest, FileWrittenThroughADescriptorStillOpenShowsItsNewSize) {
  const UniqueFd file(::open(path("log").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  ASSERT_TRUE(file.valid());
  EXPECT_EQ(listed(root_), "log 0 0 File\n");
  ASSERT_FALSE(readsDisk(root_));
  ASSERT_EQ(::write(file.get(), "line\n", 5), 5);
  EXPECT_EQ(listed(root_), "log 5 0 File\n");
}

// How the folder cache lists a folder that holds the one file f.txt of this size.
std::string oneFile(std::uint64_t size) {
  return "f.txt " + std::to_string(size) + " 0 " + describeFileType("f.txt") + "\n";
}

// A second name made elsewhere raises no event on the cached folder, nor do writes through it.
TEST_F(FolderCacheTest, FileWrittenThroughASecondNameMadeElsewhereShowsItsNewSize) {
  makeFolder("other");
  cacheOneFile("hl");
  ASSERT_EQ(::link(path("hl/f.txt").c_str(), path("other/g.txt").c_str()), 0);
  append("other/g.txt", std::string(105'000, 'x'));
  EXPECT_EQ(listed(path("hl")), oneFile(105'001));
  // Once the second name is gone, the folder is kept again, and still sees such writes.
  std::filesystem::remove(path("other/g.txt"));
  EXPECT_TRUE(readsDisk(path("hl")));
  EXPECT_FALSE(readsDisk(path("hl")));
  ASSERT_EQ(::link(path("hl/f.txt").c_str(), path("other/h.txt").c_str()), 0);
  append("other/h.txt", "y");
  EXPECT_EQ(listed(path("hl")), oneFile(105'002));
  EXPECT_EQ(listed(path("hl")), onDisk(path("hl")));
}

// The watches bind the inodes, whatever path reaches them: a write through a bind mount of
// the folder, made in a mount namespace of its own, is in the next listing.
TEST_F(FolderCacheTest, FileWrittenThroughABindMountShowsItsNewSize) {
  makeFolder("mount point");
  cacheOneFile("shown");
  const std::string command = "unshare -rm sh -c 'mount --bind \"$0\" \"$1\" && "
                              "printf 12 >> \"$1/f.txt\"' '" +
                              path("shown") + "' '" + path("mount point") + "' 2>/dev/null";
  if (std::system(command.c_str()) != 0) GTEST_SKIP() << "no mount namespace for this user";
  EXPECT_EQ(listed(path("shown")), oneFile(3));
}

// A folder whose files would take more watches than are left is read fresh every time.
TEST_F(FolderCacheTest, FolderWithMoreFilesThanWatchesLeftIsReadEveryTime) {
  useCache(std::make_shared<FolderCache>(FolderCacheLimits{.fileWatches = 2}));
  makeFolder("two");
  makeFile("two/a");
  makeFile("two/b");
  makeFolder("three");
  for (const char* name : {"three/a", "three/b", "three/c"}) makeFile(name);
  EXPECT_TRUE(readsDisk(path("three")));
  EXPECT_TRUE(readsDisk(path("three")));
  EXPECT_TRUE(readsDisk(path("two")));
  EXPECT_FALSE(readsDisk(path("two")));
  EXPECT_EQ(listed(path("three")), onDisk(path("three")));
}

// Such a folder holds no watches on its files between reads, and a change to it lets the
// next read try again.
TEST_F(FolderCacheTest, FolderReadEveryTimeIsTriedAgainOnceItChanges) {
  useCache(std::make_shared<FolderCache>(FolderCacheLimits{.fileWatches = 2}));
  makeFolder("three");
  for (const char* name : {"three/a", "three/b", "three/c"}) makeFile(name);
  EXPECT_TRUE(readsDisk(path("three")));
  EXPECT_TRUE(readsDisk(path("three")));
  std::filesystem::remove(path("three/c"));
  EXPECT_TRUE(readsDisk(path("three")));
  EXPECT_FALSE(readsDisk(path("three")));
  EXPECT_EQ(listed(path("three")), onDisk(path("three")));
}

}  // namespace
}  // namespace quorvel::test
