#include "hosts/posix/page_cache.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "component/list.h"
#include "hosts/posix/posix_path_style.h"
#include "hosts/shared/basic_host.h"
#include "hosts/shared/page_run.h"
#include "temp_tree.h"

namespace quorvel::test {
namespace {

namespace fs = std::filesystem;

// A page as a host answers it: through the page cache when one is given.
struct Answer {
  std::string page;
  bool fromCache = false;
};

// Pages of the tree as `quorvel serve` makes them, its root listed as "/".
class PageCacheTest : public TempTree {
 protected:
  Answer answer(const std::string& query, PageCache* pages, bool timeReport = false) {
    auto request = makePageRequest(query, "/list.cgi");
    auto make = [&](std::shared_ptr<FolderReads> reads) {
      auto fileSystems = [rule = rule(), cache = folders_, reads] {
        return std::make_unique<PosixFileSystem>(rule, cache, reads);
      };
      const PathStyle& style = PosixPathStyle::instance();
      auto server = std::make_shared<BasicServer>(VirtualPathMapper(style, root_), "/",
                                                  fileSystems, style);
      return runPage(request, server, [timeReport](List& list) { configure(list, timeReport); });
    };
    auto unchanged = [&](const FolderReads& reads) {
      return PosixFileSystem::unchanged(rule(), folders_.get(), reads);
    };
    const std::string key = pageKey(*request);
    if (pages) {
      if (KeptPagePtr kept = pages->find(key, nullptr, unchanged)) {
        return {joined(kept->pieces), true};
      }
    }
    MadePage made = makeKeptPage(pages, key, nullptr, timeReport, make, unchanged);
    return {made.kept ? joined(made.kept->pieces) : made.run.text(), false};
  }

  static void configure(List& list, bool timeReport) {
    list.setStartingDirectory("/");
    list.setIsItVirtualDir(true);
    list.setMainScriptFilename("list.cgi");
    list.setImagesPath("images/");
    list.setShowPropertiesInTreeView(true);
    list.setHideHiddenSystemFiles(true);
    list.setHideHiddenFolders(true);
    list.setTimeScript(timeReport);
  }

  // The page made afresh, with neither cache.
  std::string fresh(const std::string& query) {
    const auto folders = std::exchange(folders_, nullptr);
    std::string page = answer(query, nullptr).page;
    folders_ = folders;
    return page;
  }

  // Asks twice, so that the page is kept, and gives the page.
  std::string kept(const std::string& query) {
    answer(query, &pages_);
    const Answer second = answer(query, &pages_);
    EXPECT_TRUE(second.fromCache) << query;
    return second.page;
  }

  void append(std::string_view name, std::string_view bytes) const {
    std::ofstream(path(name), std::ios::binary | std::ios::app) << bytes;
  }

  std::shared_ptr<FolderCache> folders_ = std::make_shared<FolderCache>();
  PageCache pages_;
};

TEST_F(PageCacheTest, EveryChangeTheFolderCacheSeesIsOnTheVeryNextPage) {
  makeFolder("a");
  makeFolder("a/b");
  makeFolder("a/sibling");
  makeFile("a/b/one.txt", "1");
  makeFile("a/b/two.txt", "22");
  const struct {
    const char* change;
    const char* query;
    std::function<void()> make;
  } cases[] = {
      {"file created", "f=/a/b", [&] { makeFile("a/b/new.txt"); }},
      {"file deleted", "f=/a/b", [&] { fs::remove(path("a/b/new.txt")); }},
      {"file renamed", "f=/a/b", [&] { fs::rename(path("a/b/one.txt"), path("a/b/three.txt")); }},
      {"file appended to", "f=/a/b", [&] { append("a/b/two.txt", "more bytes"); }},
      {"file renamed to a dot-name", "f=/a/b",
       [&] { fs::rename(path("a/b/three.txt"), path("a/b/.three.txt")); }},
      {"subfolder created", "f=/a/b", [&] { makeFolder("a/b/inner"); }},
      {"sibling folder created, expanded", "f=/a/b&tvm=1", [&] { makeFolder("a/other"); }},
      {"sibling folder renamed to a dot-name, expanded", "f=/a/b&tvm=1",
       [&] { fs::rename(path("a/sibling"), path("a/.sibling")); }},
      // Renaming a folder above sends nothing to the watch on a/b.
      {"folder on the path replaced", "f=/a/b",
       [&] {
         fs::rename(path("a"), path("a-old"));
         makeFolder("a");
         makeFolder("a/b");
         makeFile("a/b/fresh.txt");
       }},
      {"folder on the path renamed to a dot-name", "f=/a/b",
       [&] { fs::rename(path("a"), path(".a")); }},
      {"root file created, root page", "", [&] { makeFile("top.txt"); }},
  };
  for (const auto& [change, query, make] : cases) {
    SCOPED_TRACE(change);
    const std::string before = kept(query);
    EXPECT_EQ(before, fresh(query));
    make();
    const Answer after = answer(query, &pages_);
    EXPECT_FALSE(after.fromCache);
    EXPECT_EQ(after.page, fresh(query));
    EXPECT_NE(after.page, before);
  }
}

TEST_F(PageCacheTest, PagesThatCannotRepeatAreNeverKept) {
  makeFolder("a");
  makeFolder("real");
  makeLink("real", "link");
  makeFile("a/x.txt");
  const struct {
    const char* page;
    const char* query;
    bool timeReport;
  } cases[] = {
      {"time report", "f=/a", true},
      {"folder not found", "f=/missing", false},
      {"a hidden folder", "f=/.git", false},
      {"bad view", "f=/a&l=x", false},
      {"traversal", "f=/../etc", false},
      {"folder reached through a link", "f=/link", false},
  };
  makeFolder(".git");
  for (const auto& [page, query, timeReport] : cases) {
    SCOPED_TRACE(page);
    answer(query, &pages_, timeReport);
    EXPECT_FALSE(answer(query, &pages_, timeReport).fromCache);
  }
  EXPECT_EQ(pages_.bytes(), 0u);
}

TEST_F(PageCacheTest, WithoutTheFolderCacheNoPageIsKept) {
  makeFile("a.txt");
  folders_ = nullptr;
  answer("", &pages_);
  EXPECT_FALSE(answer("", &pages_).fromCache);
  EXPECT_EQ(pages_.bytes(), 0u);
}

TEST_F(PageCacheTest, EachQueryValueIsItsOwnPage) {
  makeFolder("a");
  makeFile("a/x.txt");
  for (const char* query : {"f=/a", "f=/a&tvm=1", "f=/a&tvm=", "f=/a&id=1", "f=/a&tt=2",
                            "f=/a&l=0", "f=%2Fa&l="}) {
    SCOPED_TRACE(query);
    EXPECT_EQ(kept(query), fresh(query));
  }
}

TEST_F(PageCacheTest, PagesTakeNoMoreThanTheBoundLeastRecentlyUsedFirstOut) {
  for (const char* folder : {"a", "b", "c", "d", "e"}) {
    makeFolder(folder);
    for (int i = 0; i < 40; ++i) makeFile(std::string(folder) + "/file " + std::to_string(i));
  }
  const std::size_t pageBytes = fresh("f=/a").size();
  // Room for four pages and a half: the fifth one in pushes the least recently used out.
  const std::size_t bound = pageBytes * 9 / 2;
  PageCache pages(bound);
  auto fromCache = [&](const std::string& query) { return answer(query, &pages).fromCache; };
  for (const char* query : {"f=/a", "f=/b", "f=/c", "f=/d"}) fromCache(query);
  EXPECT_TRUE(fromCache("f=/a"));
  fromCache("f=/e");
  EXPECT_LE(pages.bytes(), bound);
  for (const char* query : {"f=/a", "f=/c", "f=/d", "f=/e"}) EXPECT_TRUE(fromCache(query)) << query;
  EXPECT_FALSE(fromCache("f=/b"));

  // A page larger than a quarter of the bound is not kept.
  PageCache small(pageBytes * 4 - 1);
  answer("f=/a", &small);
  EXPECT_FALSE(answer("f=/a", &small).fromCache);
  EXPECT_EQ(small.bytes(), 0u);
  PageCache enough(pageBytes * 4 + 4096);
  answer("f=/a", &enough);
  EXPECT_TRUE(answer("f=/a", &enough).fromCache);
}

TEST_F(PageCacheTest, PageBeingSentStaysWholeAfterItIsDropped) {
  makeFile("a.txt");
  answer("", &pages_);
  const KeptPagePtr inFlight = pages_.find(pageKey(*makePageRequest("", "/list.cgi")), nullptr,
                                           [](const FolderReads&) { return true; });
  ASSERT_TRUE(inFlight);
  const std::string before = joined(inFlight->pieces);
  makeFile("b.txt");
  EXPECT_FALSE(answer("", &pages_).fromCache);
  EXPECT_EQ(joined(inFlight->pieces), before);
}

TEST_F(PageCacheTest, PagesOfOtherSettingsAreNotGiven) {
  makeFile("a.txt");
  auto settings = std::make_shared<int>(1);
  auto page = std::make_shared<const KeptPage>(KeptPage{200, {"page"}});
  auto always = [](const FolderReads&) { return true; };
  pages_.keep("key", settings, page, {});
  EXPECT_EQ(pages_.find("key", settings, always), page);
  EXPECT_EQ(pages_.find("key", std::make_shared<int>(1), always), nullptr);
  EXPECT_EQ(pages_.find("key", settings, always), nullptr);  // dropped with the settings
}

}  // namespace
}  // namespace quorvel::test
