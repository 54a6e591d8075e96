#include "hosts/posix/page_cache.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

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

// Readers keep the pages of the folder and of its parent kept and given while a writer
// changes the folder: once each change is done, the next page shows it, whatever the readers
// kept meanwhile.
TEST_F(PageCacheTest, NoPageIsStaleOnceAChangeIsDoneUnderLoad) {
  constexpr int kReaders = 4, kChanges = 150;
  makeFolder("busy");
  std::atomic<bool> done = false;
  std::atomic<int> fromCache = 0;
  std::vector<std::thread> readers;
  for (int reader = 0; reader < kReaders; ++reader) {
    readers.emplace_back([&, reader] {
      const std::string query = reader % 2 ? "f=/busy" : "f=/busy&tvm=1";
      while (!done) fromCache += answer(query, &pages_).fromCache;
    });
  }
  for (int i = 0; i < kChanges; ++i) {
    SCOPED_TRACE("change " + std::to_string(i));
    const std::string name = "busy/file" + std::to_string(i % 7);
    if (i % 5 == 4) {
      fs::rename(path("busy"), path(".busy"));
      fs::rename(path(".busy"), path("busy"));
    } else if (i % 3 == 2) {
      fs::remove(path(name));
    } else {
      append(name, std::string(static_cast<std::size_t>(i), 'x'));
    }
    for (const char* query : {"f=/busy", "f=/busy&tvm=1", ""}) {
      ASSERT_EQ(answer(query, &pages_).page, fresh(query)) << query;
    }
  }
  done = true;
  for (auto& reader : readers) reader.join();
  EXPECT_GT(fromCache, 0);
}

// The request as a page reads it, each name noted.
class NotingRequest final : public Request {
 public:
  std::set<std::string> queryNames, variableNames;

  Value QueryString(std::string_view name) override {
    queryNames.emplace(name);
    return name == "f" ? Value("/a") : Value("1");
  }
  std::string ServerVariables(std::string_view name) override {
    variableNames.emplace(name);
    return "/list.cgi";
  }
};

class NotingContext final : public ObjectContext {
 public:
  NotingContext(std::shared_ptr<Request> request, std::shared_ptr<Server> server)
      : request_(std::move(request)), server_(std::move(server)) {}
  std::shared_ptr<HostObject> Item(std::string_view name) override {
    if (name == "Request") return request_;
    if (name == "Server") return server_;
    if (name == "Response") return response_;
    return nullptr;
  }

 private:
  std::shared_ptr<Request> request_;
  std::shared_ptr<Server> server_;
  std::shared_ptr<Response> response_ = std::make_shared<BasicResponse>();
};

// The key holds all a page reads of its request, or two requests could share a page that
// only one of them asked for.
TEST_F(PageCacheTest, TheKeyHoldsEveryValueAPageReadsOfItsRequest) {
  makeFolder("a");
  auto request = std::make_shared<NotingRequest>();
  const PathStyle& style = PosixPathStyle::instance();
  auto server = std::make_shared<BasicServer>(
      VirtualPathMapper(style, root_), "/",
      [rule = rule()] { return std::make_unique<PosixFileSystem>(rule); }, style);
  NotingContext context(request, server);
  List list(&context);
  configure(list, false);
  list.Initialize();
  EXPECT_EQ(request->queryNames,
            std::set<std::string>(std::begin(kPageQueryNames), std::end(kPageQueryNames)));
  EXPECT_EQ(request->variableNames, std::set<std::string>(std::begin(kPageServerVariables),
                                                          std::end(kPageServerVariables)));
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
