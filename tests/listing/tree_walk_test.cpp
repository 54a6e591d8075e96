// The tree walk against the pages themselves: every folder it enters holds exactly the
// files and subfolders that the folder's own page lists, under each hiding setting.
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/values.h"
#include "page_text.h"
#include "views/tree_walk.h"

namespace quorvel {
namespace {

using test::PageRun;

struct Settings {
  bool hideFiles = false;
  bool hideFolders = false;
};

void apply(List& list, const Settings& settings) {
  list.setHideHiddenSystemFiles(settings.hideFiles);
  list.setHideHiddenFolders(settings.hideFolders);
}

// The text after each marker, from the end of its image tag to the link's end.
std::vector<std::string> textsAfter(const std::string& page, std::string_view marker) {
  std::vector<std::string> texts;
  for (std::size_t at = page.find(marker); at != std::string::npos; at = page.find(marker, at + 1)) {
    const std::size_t start = page.find("\" /> ", at) + 5;
    texts.push_back(page.substr(start, page.find("</a>", start) - start));
  }
  return texts;
}

// The names a page lists below its folder: its files, and its subfolders with a "/".
std::set<std::string> listedNames(const std::string& folder, const Settings& settings) {
  PageRun run;
  apply(run.list, settings);
  run.host.setParam("f", folder);
  const std::string page = run();
  std::set<std::string> names;
  for (std::string& file : textsAfter(page, R"(class="ftimg3" border="0" alt="" title=")")) {
    names.insert(std::move(file));
  }
  for (const char* marker : {R"(class="ftimg2" alt="" title="Folder")",
                             R"(class="ftimg2" alt="" title="Hidden Folder")"}) {
    for (const std::string& subfolder : textsAfter(page, marker)) names.insert(subfolder + "/");
  }
  return names;
}

struct Walk {
  TreeWalk::Start start;
  std::vector<TreeWalk::Entry> entries;
};

Walk walk(const Value& folder, const Settings& settings, const std::string& fixture = "") {
  MemoryHostOptions options;
  options.fixture = fixture;
  PageRun run(options);
  apply(run.list, settings);
  run.host.setParam("f", folder);
  TreeWalk treeWalk(run.list);
  Walk result{treeWalk.start(), {}};
  if (result.start != TreeWalk::Start::walking) return result;
  while (auto entry = treeWalk.next()) result.entries.push_back(*entry);
  return result;
}

std::vector<std::string> relativePaths(const Walk& walked) {
  std::vector<std::string> paths;
  for (const auto& entry : walked.entries) {
    paths.push_back(entry.relativePath + (entry.isFolder ? "/" : ""));
  }
  return paths;
}

TEST(TreeWalk, WalksInThePagesOrderLeavingOutWhatTheyHide) {
  struct Case {
    const char* folder;
    Settings settings;
    std::vector<std::string> paths;
  };
  // list.asp at the root is the page's own file; .cache, private and secret.txt are hidden,
  // boot.ini and system are system entries.
  const std::vector<Case> cases = {
      {"", {},
       {"readme.txt", "docs/", "docs/2004/", "docs/2004/report.txt", "docs/2004/secret.txt",
        "docs/2004/boot.ini", "docs/2004/jan/", "docs/2004/.cache/", "docs/2005/", "docs/empty/",
        "docs2/", "private/", "system/"}},
      {"", {true, true},
       {"readme.txt", "docs/", "docs/2004/", "docs/2004/report.txt", "docs/2004/jan/",
        "docs/2005/", "docs/empty/", "docs2/", "system/"}},
      {"/docs/2004", {true, false}, {"report.txt", "jan/", ".cache/"}},
      {"/docs/2004", {false, true}, {"report.txt", "secret.txt", "boot.ini", "jan/"}},
      {"/docs/empty", {}, {}},
  };
  for (const Case& c : cases) {
    const Walk walked = walk(c.folder, c.settings);
    ASSERT_EQ(walked.start, TreeWalk::Start::walking) << c.folder;
    EXPECT_EQ(relativePaths(walked), c.paths) << c.folder;
  }
}

TEST(TreeWalk, EachFolderHoldsWhatItsOwnPageLists) {
  for (const Settings settings : {Settings{}, Settings{true, false}, Settings{false, true},
                                  Settings{true, true}}) {
    const Walk walked = walk("/docs", settings);
    std::map<std::string, std::set<std::string>> byFolder = {{"", {}}};
    for (const auto& entry : walked.entries) {
      const auto slash = entry.relativePath.rfind('/');
      const std::string parent =
          slash == std::string::npos ? "" : entry.relativePath.substr(0, slash);
      byFolder[parent].insert(entry.relativePath.substr(slash + 1) + (entry.isFolder ? "/" : ""));
      if (entry.isFolder) byFolder[entry.relativePath];
    }
    for (const auto& [folder, names] : byFolder) {
      const std::string f = "/docs" + (folder.empty() ? "" : "/" + folder);
      EXPECT_EQ(names, listedNames(f, settings))
          << f << " hide files " << settings.hideFiles << " folders " << settings.hideFolders;
    }
  }
}

TEST(TreeWalk, ChecksFAsThePageDoes) {
  struct Case {
    Value folder;
    Settings settings;
    TreeWalk::Start start;
  };
  const std::vector<Case> cases = {
      {"/../docs", {}, TreeWalk::Start::badRequest},
      {"/docs/", {}, TreeWalk::Start::badRequest},
      {"/do|cs", {}, TreeWalk::Start::badRequest},
      {"/nowhere", {}, TreeWalk::Start::notFound},
      {"/readme.txt", {}, TreeWalk::Start::notFound},
      {"/private", {false, true}, TreeWalk::Start::notFound},
      {"/private", {}, TreeWalk::Start::walking},
      {std::nullopt, {}, TreeWalk::Start::walking},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(walk(c.folder, c.settings).start, c.start) << text(c.folder);
  }
}

TEST(TreeWalk, ASettingThatStopsThePageStopsTheWalk) {
  PageRun run;
  run.list.setDisableTreeView(true);
  run.host.setParam("f", "/docs");
  EXPECT_EQ(TreeWalk(run.list).start(), TreeWalk::Start::settingError);
}

// A subfolder whose own page would refuse its f, as a name ending in a dot makes it, is
// not entered, though the page of its parent lists it.
TEST(TreeWalk, LeavesOutAFolderWhosePageRefusesItsAddress) {
  const Walk walked = walk("", {}, R"(
C:\site\ends.\
C:\site\ends.\inside.txt | size=1 | type=Text Document
C:\site\fine\
C:\site\fine\inside.txt | size=1 | type=Text Document
)");
  EXPECT_EQ(relativePaths(walked), (std::vector<std::string>{"fine/", "fine/inside.txt"}));
  EXPECT_EQ(walked.entries[1].physicalPath, "C:\\site\\fine\\inside.txt");
}

}  // namespace
}  // namespace quorvel
