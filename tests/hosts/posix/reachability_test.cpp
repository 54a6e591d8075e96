#include "hosts/posix/reachability.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hosts/posix/posix_file_system.h"
#include "name_exchanger.h"
#include "temp_tree.h"

namespace quorvel::test {
namespace {

using Names = std::vector<std::string>;

constexpr std::string_view kSecret = "secret, outside the mount\n";

// The bytes of an open file, from its start.
std::string contentOf(const ServableFile& file) {
  std::string content(static_cast<std::size_t>(file.status.st_size), '\0');
  const ssize_t read = ::pread(file.descriptor.get(), content.data(), content.size(), 0);
  content.resize(read < 0 ? 0 : static_cast<std::size_t>(read));
  return content;
}

// Records every open of a file for reading; one of what is no regular file is refused
// instead, so that a FIFO cannot hold a test. openat2 fails with `openat2Error` when set, as
// where a sandbox refuses it; EAGAIN stands for renames that never stop elsewhere: the first
// call, which opens "/", answers, and every lookup below a folder gives up.
class RecordingCalls : public PosixCalls {
 public:
  int openat2(int dirFd, const char* path, const open_how& how) override {
    ++openat2Calls;
    const bool givesUp = openat2Error == EAGAIN ? (how.resolve & RESOLVE_BENEATH) != 0
                                                : openat2Error != 0;
    if (givesUp) {
      errno = openat2Error;
      return -1;
    }
    return PosixCalls::openat2(dirFd, path, how);
  }

  int openat(int dirFd, const char* path, int flags) override {
    if ((flags & (O_PATH | O_DIRECTORY)) == 0) {
      struct stat status {};
      const bool regular = ::fstatat(dirFd, path, &status, 0) == 0 && S_ISREG(status.st_mode);
      (regular ? readOpens : refusedOpens).emplace_back(path);
      if (!regular) {
        errno = EACCES;
        return -1;
      }
    }
    const int fd = PosixCalls::openat(dirFd, path, flags);
    highestFd = std::max(highestFd, fd);
    return fd;
  }

  Names readOpens;
  Names refusedOpens;
  int openat2Error = 0;
  int openat2Calls = 0;
  int highestFd = -1;  // of those openat gave
};

// mount/ is the one mount; outside/ lies beside it. No test may open anything but a regular
// file for reading. Each test runs with openat2, with openat2 refused as ENOSYS or EPERM, and
// with openat2 giving up on every lookup (EAGAIN): the rule is the same.
class ReachabilityTest : public TempTree, public testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    TempTree::SetUp();
    calls_.openat2Error = GetParam();
    makeFolder("outside");
    makeFile("outside/secret.txt", kSecret);
    makeFile("outside/only-outside.txt", kSecret);
    makeFolder("mount");
    for (const char* folder : {"sub", ".private", ".private/deeper", ".private/deeper/inner"}) {
      makeFolder(std::string("mount/") + folder);
    }
    const struct {
      const char* name;
      const char* content;
    } files[] = {
        {"plain.txt", "plain"}, {".env", "env"}, {"sub/inner.txt", "inner"},
        {".private/key.txt", "key"}, {".private/deeper/x.txt", "x"},
        {"a:b", "colon"}, {"what?", "question"}, {"say \"hi\"", "quotes"}, {"<x>", "angles"},
        {"a|b", "bar"},
    };
    for (const auto& [name, content] : files) makeFile(std::string("mount/") + name, content);
    const struct {
      const char* target;
      const char* name;
    } links[] = {
        {".env", "envlink"},
        {"sub/inner.txt", "inlink.txt"},
        {"../plain.txt", "sub/up.txt"},
        {"../outside/secret.txt", "outlink.txt"},
        {"../../outside/secret.txt", "sub/out.txt"},
        {"missing.txt", "broken-in"},
        {"../outside/missing.txt", "broken-out"},
        {"loop", "loop"},
        {"pipe", "pipelink"},
        {"../outside", "escape"},
        {"sub", "sublink"},
        {".private", "privlink"},
        {".private/key.txt", "keylink.txt"},
        {".private/deeper", "deeplink"},
        {"a:b", "link|?\""},
        {"../abs-sub/inner.txt", "sub/via-abs.txt"},
        // a folder asked for by a closing "/" or "/."
        {"sub/inner.txt/", "l-trail"},
        {"plain.txt/.", "l-dot"},
        {"sub/.", "sub-dot"},
        {"../../mount/plain.txt", "sub/round.txt"},  // back inside, but above the mount first
        // absolute: "/" stands for the tree's root
        {"/mount/plain.txt", "abslink.txt"},
        {"/mount/sub", "abs-sub"},
        {"/mount/abs-sub/inner.txt", "abs-through.txt"},
        {"/mount/sub/../plain.txt", "abs-climb.txt"},
        {"/mount/../mount/plain.txt", "abs-above.txt"},
        {"/mount", "abs-top"},
        {"/mount/.private", "abs-priv"},
        {"/mount/.private/key.txt", "abs-key.txt"},
        {"/mount/missing.txt", "abs-broken-in"},
        {"/mount/plain.txt/", "abs-trail"},
        {"/mount/abs-loop", "abs-loop"},
        {"/mount/plain.txt", "sub/abs-up.txt"},
        {"/outside/secret.txt", "abs-out.txt"},
        {"/outside", "abs-escape"},
        {"/outside/missing.txt", "abs-broken-out"},
    };
    for (const auto& [target, name] : links) {
      const std::string spelled = target[0] == '/' ? root_ + target : target;
      makeLink(spelled, std::string("mount/") + name);
    }
    ASSERT_EQ(::mkfifo(path("mount/pipe").c_str(), 0600), 0);
    mount_ = path("mount");
  }

  void TearDown() override {
    EXPECT_EQ(calls_.refusedOpens, Names{});
    TempTree::TearDown();
  }

  Reachability mountRule(ReachOptions options = {}) { return rules({mount_}, options); }
  Reachability rules(const Names& mounts, ReachOptions options = {}) {
    return Reachability(mounts, options, calls_);
  }
  std::string at(std::string_view name) const { return mount_ + "/" + std::string(name); }

  // What the server sends for the name, "" for nothing.
  std::string served(const Reachability& rule, std::string_view name) {
    const auto file = rule.servableFile(at(name));
    return file ? contentOf(*file) : "";
  }

  RecordingCalls calls_;
  std::string mount_;
};

struct Listed {
  std::string name;
  int attributes;
  std::optional<std::uint64_t> size;
  bool operator==(const Listed&) const = default;
};

std::vector<Listed> filesOf(Folder& folder) {
  std::vector<Listed> listed;
  for (const FileEntry& file : folder.Files()) listed.push_back({file.name, file.attributes, file.size});
  return listed;
}

std::vector<Listed> subfoldersOf(Folder& folder) {
  std::vector<Listed> listed;
  for (const FolderEntry& sub : folder.subfolders()) listed.push_back({sub.name, sub.attributes, {}});
  return listed;
}

void PrintTo(const Listed& entry, std::ostream* out) {
  *out << entry.name << " " << entry.attributes << " "
       << (entry.size ? std::to_string(*entry.size) : "-");
}

constexpr int kHidden = kAttrHidden, kSystem = kAttrSystem;

TEST_P(ReachabilityTest, LinksAreListedAsWhatTheyLeadToInsideTheMount) {
  const std::vector<Listed> files = {
      {".env", kHidden, 3},
      {"<x>", 0, 6},
      {"a:b", 0, 5},
      {"abs-broken-in", kSystem, path("mount/missing.txt").size()},
      {"abs-climb.txt", 0, 5},
      {"abs-key.txt", 0, 3},
      {"abs-loop", kSystem, path("mount/abs-loop").size()},
      {"abs-through.txt", 0, 5},
      {"abs-trail", kSystem, path("mount/plain.txt/").size()},
      {"abslink.txt", 0, 5},
      {"a|b", 0, 3},
      {"broken-in", kSystem, std::strlen("missing.txt")},
      {"envlink", kHidden, 3},  // its target's name is hidden
      {"inlink.txt", 0, 5},
      {"keylink.txt", 0, 3},  // below a hidden folder: listed while folders are not hidden
      {"l-dot", kSystem, std::strlen("plain.txt/.")},  // a file where a folder is asked for
      {"l-trail", kSystem, std::strlen("sub/inner.txt/")},
      {"link|?\"", 0, 5},
      {"loop", kSystem, 4},
      {"pipe", kSystem, 0},
      {"pipelink", kSystem, 0},
      {"plain.txt", 0, 5},
      {"say \"hi\"", 0, 6},
      {"what?", 0, 8},
  };
  const std::vector<Listed> subfolders = {
      {".private", kHidden, {}},
      {"abs-priv", kHidden, {}},
      {"abs-sub", 0, {}},
      {"abs-top", 0, {}},  // the mount itself
      {"deeplink", kHidden, {}},  // its target lies below a hidden folder
      {"privlink", kHidden, {}},  // its target is hidden
      {"sub", 0, {}},
      {"sub-dot", 0, {}},
      {"sublink", 0, {}},
  };
  PosixFileSystem fileSystem(mountRule());
  const auto folder = fileSystem.GetFolder(mount_);
  EXPECT_EQ(filesOf(*folder), files);
  EXPECT_EQ(subfoldersOf(*folder), subfolders);
  EXPECT_EQ(filesOf(*fileSystem.GetFolder(at("sub"))),
            (std::vector<Listed>{
                {"abs-up.txt", 0, 5}, {"inner.txt", 0, 5}, {"up.txt", 0, 5}, {"via-abs.txt", 0, 5}}));

  // Hiding files changes nothing here: the listing leaves out what is marked hidden.
  PosixFileSystem hidingFiles(mountRule({.hideHiddenFiles = true}));
  EXPECT_EQ(filesOf(*hidingFiles.GetFolder(mount_)), files);
  // Hiding folders leaves out a file link into a hidden folder, which the server refuses.
  PosixFileSystem hidingFolders(mountRule({.hideHiddenFolders = true}));
  auto withoutKeyLink = files;
  std::erase_if(withoutKeyLink, [](const Listed& entry) {
    return entry.name == "keylink.txt" || entry.name == "abs-key.txt";
  });
  EXPECT_EQ(filesOf(*hidingFolders.GetFolder(mount_)), withoutKeyLink);
  EXPECT_EQ(subfoldersOf(*hidingFolders.GetFolder(mount_)), subfolders);
}

TEST_P(ReachabilityTest, WithoutSymlinksNoLinkIsListedOrPassedThrough) {
  PosixFileSystem fileSystem(mountRule({.followSymlinks = false}));
  const auto folder = fileSystem.GetFolder(mount_);
  Names names;
  for (const auto& entry : filesOf(*folder)) names.push_back(entry.name);
  EXPECT_EQ(names, (Names{".env", "<x>", "a:b", "a|b", "pipe", "plain.txt", "say \"hi\"", "what?"}));
  EXPECT_EQ(subfoldersOf(*folder), (std::vector<Listed>{{".private", kHidden, {}}, {"sub", 0, {}}}));
  for (const char* through : {"sublink", "privlink", "escape", "abs-sub", "abs-top"}) {
    EXPECT_FALSE(fileSystem.FolderExists(at(through))) << through;
  }
  const Reachability rule = mountRule({.followSymlinks = false});
  for (const char* name :
       {"inlink.txt", "sub/up.txt", "sublink/inner.txt", "link|?\"", "abslink.txt"}) {
    EXPECT_EQ(served(rule, name), "") << name;
  }
  EXPECT_EQ(served(rule, "sub/inner.txt"), "inner");
}

// A folder is hidden when any name from its mount down is, as asked or as its links lead.
TEST_P(ReachabilityTest, FolderBelowAHiddenFolderIsHidden) {
  const struct {
    const char* folder;
    bool hidden;
  } cases[] = {
      {"", false},        {"sub", false},           {"sublink", false},
      {".private", true}, {".private/deeper", true}, {".private/deeper/inner", true},
      {"privlink", true}, {"privlink/deeper", true}, {"deeplink", true},
      {"deeplink/inner", true}, {"abs-sub", false}, {"abs-top/sub", false}, {"sub-dot", false},
      {"abs-priv", true},       {"abs-priv/deeper", true},
  };
  PosixFileSystem fileSystem(mountRule());
  for (const auto& [folder, hidden] : cases) {
    SCOPED_TRACE(folder);
    ASSERT_TRUE(fileSystem.FolderExists(at(folder)));
    EXPECT_EQ(fileSystem.GetFolder(at(folder))->self().attributes, hidden ? kHidden : 0);
  }
  // The mount's own name is the host's choice, not a name below it.
  makeFolder(".hidden-mount");
  PosixFileSystem hiddenMount(rules({path(".hidden-mount")}));
  EXPECT_EQ(hiddenMount.GetFolder(path(".hidden-mount"))->self().attributes, 0);
}

TEST_P(ReachabilityTest, NothingOutsideTheMountIsAFolder) {
  PosixFileSystem fileSystem(mountRule());
  const std::string withNul = mount_ + std::string(1, '\0') + "/sub";
  for (const std::string& where : {at("escape"), at("sub/.."), at("sublink/../sub"), path("outside"),
                                   root_, std::string("/"), std::string(), withNul,
                                   at("plain.txt"), at("pipe"), at("missing"), at("abs-escape"),
                                   at("abs-broken-out"), at("abs-loop")}) {
    EXPECT_FALSE(fileSystem.FolderExists(where)) << where;
    EXPECT_THROW(fileSystem.GetFolder(where), FileSystemError) << where;
  }
}

TEST_P(ReachabilityTest, ServedFilesFollowTheLinksAndTheHidingSettings) {
  // What is sent with: no hiding, hidden files hidden, hidden folders hidden, both.
  const struct {
    const char* name;
    const char* sent[4];
  } cases[] = {
      {"plain.txt", {"plain", "plain", "plain", "plain"}},
      {"a:b", {"colon", "colon", "colon", "colon"}},
      {"what?", {"question", "question", "question", "question"}},
      {"link|?\"", {"colon", "colon", "colon", "colon"}},
      {"inlink.txt", {"inner", "inner", "inner", "inner"}},
      {"sub/up.txt", {"plain", "plain", "plain", "plain"}},
      {"sublink/up.txt", {"plain", "plain", "plain", "plain"}},
      {".env", {"env", "", "env", ""}},
      {"envlink", {"env", "", "env", ""}},
      {".private/key.txt", {"key", "key", "", ""}},
      {"keylink.txt", {"key", "key", "", ""}},
      {"privlink/key.txt", {"key", "key", "", ""}},
      {"deeplink/x.txt", {"x", "x", "", ""}},
      {".private/deeper/x.txt", {"x", "x", "", ""}},
      {"outlink.txt", {"", "", "", ""}},
      {"sub/out.txt", {"", "", "", ""}},
      {"abslink.txt", {"plain", "plain", "plain", "plain"}},
      {"abs-sub/inner.txt", {"inner", "inner", "inner", "inner"}},
      {"abs-through.txt", {"inner", "inner", "inner", "inner"}},
      {"abs-climb.txt", {"plain", "plain", "plain", "plain"}},
      {"abs-top/abs-top/abslink.txt", {"plain", "plain", "plain", "plain"}},
      {"sub/abs-up.txt", {"plain", "plain", "plain", "plain"}},
      {"sub/via-abs.txt", {"inner", "inner", "inner", "inner"}},
      {"abs-priv/key.txt", {"key", "key", "", ""}},
      {"abs-key.txt", {"key", "key", "", ""}},
      {"abs-above.txt", {"", "", "", ""}},
      {"sub/round.txt", {"", "", "", ""}},
      {"abs-out.txt", {"", "", "", ""}},
      {"abs-escape/secret.txt", {"", "", "", ""}},
      {"abs-broken-in", {"", "", "", ""}},
      {"abs-broken-out", {"", "", "", ""}},
      {"abs-loop", {"", "", "", ""}},
      {"l-trail", {"", "", "", ""}},
      {"l-dot", {"", "", "", ""}},
      {"abs-trail", {"", "", "", ""}},
      {"sub-dot/inner.txt", {"inner", "inner", "inner", "inner"}},
      {"escape/secret.txt", {"", "", "", ""}},
      {"broken-in", {"", "", "", ""}},
      {"loop", {"", "", "", ""}},
      {"pipe", {"", "", "", ""}},
      {"pipelink", {"", "", "", ""}},
      {"sub", {"", "", "", ""}},
      {"", {"", "", "", ""}},
  };
  const ReachOptions settings[4] = {
      {}, {.hideHiddenFiles = true}, {.hideHiddenFolders = true},
      {.hideHiddenFiles = true, .hideHiddenFolders = true}};
  for (int setting = 0; setting < 4; ++setting) {
    const Reachability rule = mountRule(settings[setting]);
    for (const auto& [name, sent] : cases) {
      EXPECT_EQ(served(rule, name), sent[setting]) << name << " with settings " << setting;
    }
  }
}

// A FIFO opened for reading would wait for a writer, and the server would send a folder or a
// device as if it were a file: only a regular file is ever opened for reading.
TEST_P(ReachabilityTest, NothingButARegularFileIsOpenedForReading) {
  const Reachability rule = mountRule();
  for (const char* name : {"pipe", "pipelink", "sub", "sublink", "", "broken-in", "abs-loop",
                           "abs-broken-in", "abs-sub"}) {
    EXPECT_FALSE(rule.servableFile(at(name))) << name;
  }
  EXPECT_EQ(calls_.refusedOpens, Names{});
  EXPECT_EQ(calls_.readOpens, Names{});
  const auto file = rule.servableFile(at("plain.txt"));
  ASSERT_TRUE(file);
  EXPECT_EQ(contentOf(*file), "plain");
  ASSERT_EQ(calls_.readOpens.size(), 1u);  // the open file's own number in /proc/self/fd
  const std::string& opened = calls_.readOpens.front();
  EXPECT_TRUE(!opened.empty() && opened.find_first_not_of("0123456789") == std::string::npos)
      << opened;
}

// A path below the mount longer than any one openat2 call takes (PATH_MAX) is reached in every
// mode, a name at a time, with the same few descriptors open however deep it goes: the listing
// shows such a folder's files, so the server must send them.
TEST_P(ReachabilityTest, APathLongerThanPathMaxIsReachedWithFewDescriptors) {
  constexpr int kDepth = 2100;  // "deep/" and "d/" so often: 4,205 bytes
  UniqueFd folder(::open(mount_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  std::string below = "deep";
  ASSERT_EQ(::mkdirat(folder.get(), "deep", 0700), 0);
  folder = UniqueFd(::openat(folder.get(), "deep", O_PATH | O_DIRECTORY | O_CLOEXEC));
  for (int level = 0; level < kDepth; ++level) {
    ASSERT_EQ(::mkdirat(folder.get(), "d", 0700), 0);
    folder = UniqueFd(::openat(folder.get(), "d", O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder.valid());
    below += "/d";
  }
  ASSERT_GT(below.size(), std::size_t{PATH_MAX});
  const UniqueFd filled(::openat(folder.get(), ".", O_DIRECTORY | O_CLOEXEC));
  const UniqueFd file(::openat(filled.get(), "ff", O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
  ASSERT_EQ(::write(file.get(), "deep", 4), 4);
  const Reachability rule = mountRule();
  const int lowestFree = UniqueFd(::open("/dev/null", O_RDONLY | O_CLOEXEC)).get();
  EXPECT_EQ(served(rule, below + "/ff"), "deep");
  EXPECT_TRUE(rule.reachFolder(at(below)).has_value());
  EXPECT_LT(calls_.highestFd, lowestFree + 4);
  EXPECT_EQ(rule.servableFile(at(below + "/missing")).error(), ENOENT);
}

// A mount's own path may pass through links, in both modes; below it the rule holds. An
// absolute link may name the mount as the host spells it or as it really lies.
TEST_P(ReachabilityTest, AMountReachedThroughALinkWorksInBothModes) {
  makeLink("mount", "mount-link");
  makeLink(path("mount-link/plain.txt"), "mount/spelled-link.txt");
  for (const bool follow : {true, false}) {
    SCOPED_TRACE(follow);
    const Reachability rule = rules({path("mount-link")}, {.followSymlinks = follow});
    PosixFileSystem fileSystem(rule);
    EXPECT_TRUE(fileSystem.FolderExists(path("mount-link")));
    EXPECT_TRUE(fileSystem.FolderExists(path("mount-link/sub")));
    EXPECT_EQ(fileSystem.GetFolder(path("mount-link"))->self().attributes, 0);
    EXPECT_EQ(rule.servableFile(path("mount-link/plain.txt")).has_value(), true);
    EXPECT_EQ(rule.servableFile(path("mount-link/inlink.txt")).has_value(), follow);
    EXPECT_FALSE(rule.servableFile(path("mount-link/outlink.txt")));
    EXPECT_EQ(rule.servableFile(path("mount-link/abslink.txt")).has_value(), follow);
    EXPECT_EQ(rule.servableFile(path("mount-link/spelled-link.txt")).has_value(), follow);
  }
  // Spelled through a link outside the mount that the host did not name, it leads out.
  EXPECT_EQ(served(mountRule(), "spelled-link.txt"), "");
}

// The mount's folder is held open from the start; moved elsewhere, what lies below it is still
// reached and judged by where it lies now.
TEST_P(ReachabilityTest, AMountMovedAfterStartIsJudgedWhereItLiesNow) {
  const Reachability rule = mountRule(), hidingFolders = mountRule({.hideHiddenFolders = true});
  ASSERT_EQ(::rename(path("mount").c_str(), path("moved").c_str()), 0);
  EXPECT_EQ(served(rule, "plain.txt"), "plain");
  EXPECT_EQ(served(rule, "inlink.txt"), "inner");
  EXPECT_EQ(served(rule, "outlink.txt"), "");
  EXPECT_EQ(served(rule, "keylink.txt"), "key");
  EXPECT_EQ(served(hidingFolders, "keylink.txt"), "");
  PosixFileSystem fileSystem(rule);
  EXPECT_EQ(fileSystem.GetFolder(at("sub"))->self().attributes, 0);
  EXPECT_EQ(fileSystem.GetFolder(at("deeplink/inner"))->self().attributes, kHidden);
}

// The mount that holds a path is the one with the longest prefix, and its links must stay
// inside it; a path in no mount is nothing.
TEST_P(ReachabilityTest, TheInnermostMountHoldsAPath) {
  const Reachability rule = rules({mount_, at("sub")});
  EXPECT_EQ(served(rule, "plain.txt"), "plain");
  EXPECT_EQ(served(rule, "sub/inner.txt"), "inner");
  EXPECT_EQ(served(rule, "sub/up.txt"), "");  // it leaves the mount "sub"
  EXPECT_EQ(served(rule, "sub/abs-up.txt"), "");
  EXPECT_EQ(served(rule, "abs-sub/inner.txt"), "inner");
  EXPECT_EQ(served(rule, "inlink.txt"), "inner");
  EXPECT_FALSE(rule.servableFile(path("outside/secret.txt")));
  EXPECT_FALSE(rule.servableFile(path("mount2/plain.txt")));
  EXPECT_FALSE(rule.servableFile(path("mount") + "x/plain.txt"));
  PosixFileSystem fileSystem(rule);
  Names names;
  for (const auto& entry : filesOf(*fileSystem.GetFolder(at("sub")))) names.push_back(entry.name);
  EXPECT_EQ(names, Names{"inner.txt"});
}

TEST_P(ReachabilityTest, AMissingMountHoldsNothing) {
  const Reachability rule = rules({path("no-such-folder"), mount_});
  PosixFileSystem fileSystem(rule);
  EXPECT_FALSE(fileSystem.FolderExists(path("no-such-folder")));
  EXPECT_THROW(fileSystem.GetFolder(path("no-such-folder/x")), FileSystemError);
  EXPECT_EQ(served(rule, "plain.txt"), "plain");
}

// Two names exchanged with each other without pause; `below` is "" for files, and for folders
// the file asked for below either name.
struct SwappedPair {
  std::string name, other, below;
};

// Entries of a listing that tell of what lies outside.
int outsideEntries(const std::vector<Listed>& files) {
  return static_cast<int>(std::count_if(files.begin(), files.end(), [](const Listed& file) {
    return file.name == "only-outside.txt" || file.size == kSecret.size();
  }));
}

class ReachabilitySwapTest : public ReachabilityTest {
 protected:
  // Fetches and lists through the pairs while they are exchanged, in both symlink modes, for
  // a bounded number of rounds: no answer may carry what lies outside.
  void expectNothingFromOutside(const std::vector<SwappedPair>& pairs) {
    constexpr int kRounds = 3000;
    for (const bool follow : {true, false}) {
      SCOPED_TRACE(follow);
      const Reachability rule = mountRule({.followSymlinks = follow});
      PosixFileSystem fileSystem(rule);
      int outside = 0;
      std::vector<std::unique_ptr<NameExchanger>> exchangers;
      for (const auto& pair : pairs) {
        exchangers.push_back(std::make_unique<NameExchanger>(at(pair.name), at(pair.other)));
      }
      for (int round = 0; round < kRounds; ++round) {
        for (const auto& pair : pairs) outside += outsideAnswers(rule, fileSystem, pair);
        outside += outsideEntries(filesOf(*fileSystem.GetFolder(mount_)));
      }
      for (const auto& exchanger : exchangers) EXPECT_FALSE(exchanger->failed());
      exchangers.clear();
      EXPECT_EQ(outside, 0);
    }
  }

 private:
  int outsideAnswers(const Reachability& rule, PosixFileSystem& fileSystem,
                     const SwappedPair& pair) {
    int outside = 0;
    for (const std::string& name : {pair.name, pair.other}) {
      if (served(rule, name + pair.below) == kSecret) ++outside;
      if (pair.below.empty()) continue;
      try {
        outside += outsideEntries(filesOf(*fileSystem.GetFolder(at(name))));
      } catch (const FileSystemError&) {
        // gone for a moment: the other name holds it
      }
    }
    return outside;
  }
};

// Names exchanged atomically with links that lead out, while the rule reaches through them.
TEST_P(ReachabilitySwapTest, NamesSwappedWithLinksThatLeadOutNeverReachOutside) {
  makeFile("mount/swapped.txt", "inside");
  makeLink("../outside/secret.txt", "mount/swapped-away.txt");
  makeFolder("mount/folder");
  makeFile("mount/folder/secret.txt", "inside");
  makeLink("../outside", "mount/folder-away");
  expectNothingFromOutside({{"swapped.txt", "swapped-away.txt", ""},
                            {"folder", "folder-away", "/secret.txt"}});
}

// Absolute links exchanged between a target inside and one outside.
TEST_P(ReachabilitySwapTest, AbsoluteLinksSwappedToOutsideNeverReachOutside) {
  makeFolder("mount/folder");
  makeFile("mount/folder/secret.txt", "inside");
  makeLink(path("mount/folder/secret.txt"), "mount/abs-swapped.txt");
  makeLink(path("outside/secret.txt"), "mount/abs-swapped-away.txt");
  makeLink(path("mount/folder"), "mount/abs-folder");
  makeLink(path("outside"), "mount/abs-folder-away");
  expectNothingFromOutside({{"abs-swapped.txt", "abs-swapped-away.txt", ""},
                            {"abs-folder", "abs-folder-away", "/secret.txt"}});
}

// The choice is made once: where openat2 is refused, it is never asked again.
TEST_P(ReachabilityTest, OpenAt2IsAskedOnceWhereItIsRefused) {
  const Reachability rule = mountRule(), other = mountRule({.followSymlinks = false});
  for (const char* name : {"plain.txt", "inlink.txt", "abslink.txt", "missing.txt"}) {
    served(rule, name);
    served(other, name);
  }
  if (GetParam() != 0 && GetParam() != EAGAIN) {
    EXPECT_EQ(calls_.openat2Calls, 1);
  } else {
    EXPECT_GT(calls_.openat2Calls, 1);
  }
}

std::string lookupName(const testing::TestParamInfo<int>& info) {
  return info.param == 0 ? "openat2" : strerrorname_np(info.param);
}

INSTANTIATE_TEST_SUITE_P(Lookups, ReachabilityTest, testing::Values(0, ENOSYS, EPERM, EAGAIN),
                         lookupName);
INSTANTIATE_TEST_SUITE_P(Lookups, ReachabilitySwapTest, testing::Values(0, ENOSYS), lookupName);

}  // namespace
}  // namespace quorvel::test
