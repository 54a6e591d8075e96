#include "hosts/cache/page_cache.h"

#include <algorithm>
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
#include "hosts/cache/folder_cache.h"
#include "hosts/posix/posix_path_style.h"
#include "hosts/shared/basic_host.h"
#include "hosts/shared/page_run.h"
#include "temp_tree.h"

namespace quorvel::test {
namespace {

namespace fs = std::filesystem;

std::string textOf(const KeptPage& page) {
  std::string text;
  for (const std::string_view piece : page.pieces()) text += piece;
  return text;
}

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
        return {textOf(*kept), true};
      }
    }
    MadePage made = makeKeptPage(pages, key, nullptr, timeReport, make, unchanged);
    return {made.kept ? textOf(*made.kept) : made.run.text(), false};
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
  bool viewGiven = true;  // l=1, which the details view refuses before it reads its own

  Value QueryString(std::string_view name) override {
    queryNames.emplace(name);
    if (name == "l" && !viewGiven) return std::nullopt;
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

class PageKeyTest : public PageCacheTest {
 protected:
  // What `write` reads of a request over the folder "a".
  std::shared_ptr<NotingRequest> noted(bool viewGiven, const std::function<void(List&)>& write) {
    makeFolder("a");
    auto request = std::make_shared<NotingRequest>();
    request->viewGiven = viewGiven;
    const PathStyle& style = PosixPathStyle::instance();
    auto server = std::make_shared<BasicServer>(
        VirtualPathMapper(style, root_), "/",
        [rule = rule()] { return std::make_unique<PosixFileSystem>(rule); }, style);
    NotingContext context(request, server);
    List list(&context);
    configure(list, false);
    write(list);
    return request;
  }
};

// The key holds all a page reads of its request, or two requests could share a page that
// only one of them asked for.
TEST_F(PageKeyTest, TheKeyHoldsEveryValueAPageReadsOfItsRequest) {
  const auto request = noted(true, [](List& list) { list.Initialize(); });
  EXPECT_EQ(request->queryNames,
            std::set<std::string>(std::begin(kPageQueryNames), std::end(kPageQueryNames)));
  EXPECT_EQ(request->variableNames, std::set<std::string>(std::begin(kPageServerVariables),
                                                          std::end(kPageServerVariables)));
}

// The details view reads the page's values and its own order and filter, all in the key, as
// the format that asks for it is.
TEST_F(PageKeyTest, TheKeyHoldsEveryValueTheDetailsViewReads) {
  const auto request = noted(false, [](List& list) { writeDetailsView(list, {}); });
  std::set<std::string> read(std::begin(kPageQueryNames), std::end(kPageQueryNames));
  read.insert(std::begin(kDetailsQueryNames), std::end(kDetailsQueryNames));
  EXPECT_EQ(request->queryNames, read);
  const std::string key = pageKey(*makePageRequest("", "/list.cgi"));
  for (const char* query : {"format=details", "sort=size", "order=desc", "C=S", "O=D", "q=x"}) {
    EXPECT_NE(pageKey(*makePageRequest(query, "/list.cgi")), key) << query;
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
  constexpr std::size_t kBlockBytes = 256;
  // What one page takes, blocks and notes: the pages of the five folders are alike.
  PageCache probe(kDefaultPageCacheBytes, kBlockBytes);
  answer("f=/a", &probe);
  const std::size_t pageBytes = probe.bytes();
  ASSERT_GT(pageBytes, fresh("f=/a").size());
  // Room for four pages and a half: the fifth one in pushes the least recently used out.
  const std::size_t bound = pageBytes * 9 / 2;
  PageCache pages(bound, kBlockBytes);
  auto fromCache = [&](const std::string& query) { return answer(query, &pages).fromCache; };
  for (const char* query : {"f=/a", "f=/b", "f=/c", "f=/d"}) fromCache(query);
  EXPECT_TRUE(fromCache("f=/a"));
  fromCache("f=/e");
  EXPECT_EQ(pages.bytes(), 4 * pageBytes);
  for (const char* query : {"f=/a", "f=/c", "f=/d", "f=/e"}) EXPECT_TRUE(fromCache(query)) << query;
  EXPECT_FALSE(fromCache("f=/b"));

  // A page larger than a quarter of the bound is not kept.
  PageCache small(pageBytes * 4 - 1, kBlockBytes);
  answer("f=/a", &small);
  EXPECT_FALSE(answer("f=/a", &small).fromCache);
  EXPECT_EQ(small.bytes(), 0u);
  PageCache enough(pageBytes * 4, kBlockBytes);
  answer("f=/a", &enough);
  EXPECT_TRUE(answer("f=/a", &enough).fromCache);
}

TEST_F(PageCacheTest, PageBeingSentStaysWholeAfterItIsDropped) {
  makeFile("a.txt");
  answer("", &pages_);
  const KeptPagePtr inFlight = pages_.find(pageKey(*makePageRequest("", "/list.cgi")), nullptr,
                                           [](const FolderReads&) { return true; });
  ASSERT_TRUE(inFlight);
  const std::string before = textOf(*inFlight);
  makeFile("b.txt");
  EXPECT_FALSE(answer("", &pages_).fromCache);
  EXPECT_EQ(textOf(*inFlight), before);
}

TEST_F(PageCacheTest, PagesOfOtherSettingsAreNotGiven) {
  makeFile("a.txt");
  auto settings = std::make_shared<int>(1);
  auto always = [](const FolderReads&) { return true; };
  const KeptPagePtr page = pages_.keep("key", settings, 200, {"page"}, {});
  ASSERT_TRUE(page);
  EXPECT_EQ(pages_.find("key", settings, always), page);
  EXPECT_EQ(pages_.find("key", std::make_shared<int>(1), always), nullptr);
  EXPECT_EQ(pages_.find("key", settings, always), nullptr);  // dropped with the settings
}

// Pages kept whole, without a folder to read: what the store of blocks does.
class PageBlocksTest : public ::testing::Test {
 protected:
  static constexpr std::size_t kBlockBytes = 16;

  static bool always(const FolderReads&) { return true; }

  // The blocks a page is in.
  static std::set<const char*> blocksOf(const KeptPage& page) {
    std::set<const char*> blocks;
    for (const std::string_view piece : page.pieces()) blocks.insert(piece.data());
    return blocks;
  }

  // Pages kept as they are only, so that their blocks are the page's bytes alone.
  static constexpr Coding kAsTheyAre[] = {Coding::identity};

  // Room for blocks blocks; what notes the pages counts against the bound too.
  static PageCache cacheOf(std::size_t blocks) {
    return PageCache(blocks * kBlockBytes, kBlockBytes, kAsTheyAre);
  }
};

TEST_F(PageBlocksTest, TheWholePageReadsBackAcrossBlockEdges) {
  const struct {
    const char* layout;
    std::vector<std::string> pieces;
    std::size_t blocks;
  } cases[] = {
      {"one byte", {"x"}, 1},
      {"one block exactly", {"0123456789abcdef"}, 1},
      {"a block and a byte", {"0123456789abcdefg"}, 2},
      {"pieces across edges",
       {"0123456789", "abcdefghijklmnopqrstuvwxyz", "ABCDEF", "G", std::string(33, '!')}, 5},
      {"pieces ending on edges", {std::string(16, 'a'), std::string(32, 'b'), "c"}, 4},
      {"bytes of every value", {std::string("\0\r\n\xff\x80", 5) + " the end of a page\r\n"}, 2},
  };
  PageCache pages(1 << 20, kBlockBytes, kAsTheyAre);
  for (const auto& [layout, pieces, blocks] : cases) {
    SCOPED_TRACE(layout);
    const KeptPagePtr page = pages.keep(layout, nullptr, 200, pieces, {});
    ASSERT_TRUE(page);
    EXPECT_EQ(textOf(*page), joined(pieces));
    EXPECT_EQ(page->size(), totalSize(pieces));
    EXPECT_EQ(page->blocks(), blocks);
    EXPECT_EQ(blocksOf(*page).size(), page->blocks());
    for (std::size_t piece = 0; piece + 1 < page->pieces().size(); ++piece) {
      EXPECT_EQ(page->pieces()[piece].size(), kBlockBytes) << piece;
    }
    EXPECT_EQ(pages.find(layout, nullptr, always), page);
  }
}

TEST_F(PageBlocksTest, BlocksFreedAreTheNextOnesGiven) {
  PageCache pages = cacheOf(1000);
  const std::size_t all = pages.store().blockCount();
  ASSERT_EQ(all, 1000u);
  std::set<const char*> first;
  {
    const KeptPagePtr page = pages.keep("a", nullptr, 200, {std::string(40, 'a')}, {});
    first = blocksOf(*page);
  }
  EXPECT_EQ(pages.store().freeBlocks(), all - 3);
  // A page kept in place of another under its key takes the blocks the other gave back.
  const KeptPagePtr again = pages.keep("a", nullptr, 200, {std::string(48, 'b')}, {});
  EXPECT_EQ(blocksOf(*again), first);
  EXPECT_EQ(textOf(*again), std::string(48, 'b'));
  EXPECT_EQ(pages.store().freeBlocks(), all - 3);
}

TEST_F(PageBlocksTest, APageBeingSentKeepsItsBlocksUntilItIsDone) {
  PageCache pages = cacheOf(1000);
  const std::string bytes = "a page that is being sent, three blocks long...";
  KeptPagePtr inFlight = pages.keep("sent", nullptr, 200, {bytes}, {});
  const std::set<const char*> held = blocksOf(*inFlight);
  pages.keep("sent", nullptr, 200, {"its newer page"}, {});
  // Pages that come and go meanwhile are kept elsewhere.
  for (int i = 0; i < 50; ++i) {
    const std::string key = "other " + std::to_string(i);
    const KeptPagePtr other = pages.keep(key, nullptr, 200, {std::string(40, 'o')}, {});
    ASSERT_TRUE(other);
    for (const char* block : blocksOf(*other)) EXPECT_FALSE(held.contains(block)) << i;
  }
  EXPECT_EQ(textOf(*inFlight), bytes);
  const std::size_t freeBefore = pages.store().freeBlocks();
  inFlight = nullptr;
  EXPECT_EQ(pages.store().freeBlocks(), freeBefore + held.size());
}

TEST_F(PageBlocksTest, NoPageIsKeptWhileEveryBlockIsBeingSent) {
  PageCache pages = cacheOf(2000);
  const std::size_t all = pages.store().blockCount();
  const std::string bytes(kBlockBytes * 100, 'p');  // a twentieth of the blocks
  std::vector<KeptPagePtr> inFlight;
  for (int i = 0; i < 20; ++i) {
    inFlight.push_back(pages.keep("page " + std::to_string(i), nullptr, 200, {bytes}, {}));
    ASSERT_TRUE(inFlight.back()) << i;
  }
  EXPECT_EQ(pages.store().freeBlocks(), 0u);
  EXPECT_LE(pages.bytes(), all * kBlockBytes);
  EXPECT_EQ(pages.find("page 19", nullptr, always), inFlight.back());
  // The kept pages are all let go for room, and the one that still finds none is not kept.
  EXPECT_FALSE(pages.keep("one more", nullptr, 200, {bytes}, {}));
  EXPECT_EQ(pages.bytes(), 0u);
  EXPECT_FALSE(pages.find("page 19", nullptr, always));
  for (const KeptPagePtr& page : inFlight) EXPECT_EQ(textOf(*page), bytes);
  // Once one is sent, its blocks take the next page.
  const std::set<const char*> freed = blocksOf(*inFlight.back());
  inFlight.pop_back();
  const KeptPagePtr next = pages.keep("one more", nullptr, 200, {bytes}, {});
  ASSERT_TRUE(next);
  EXPECT_EQ(blocksOf(*next), freed);
}

// Threads keep, find and send pages of all sizes at once, as the page threads and the loops
// do: every page found or sent is the one kept under its key, byte for byte, so no block is
// ever in two pages, and the pages never take more than the bound.
TEST_F(PageBlocksTest, PagesOfAllSizesFromManyThreadsNeverShareABlock) {
  constexpr int kThreads = 4, kRounds = 3000, kKeys = 40;
  const std::size_t bound = 300 * kBlockBytes * 8;
  PageCache pages(bound, kBlockBytes * 8);
  // The page of a key and round: its length and bytes tell both.
  auto pageOf = [](int key, int round) {
    const std::size_t length = 1 + static_cast<std::size_t>(key * 37 + round * 11) % 1500;
    std::string text = std::to_string(key) + ":" + std::to_string(round) + ":";
    text.resize(std::max(length, text.size()), static_cast<char>('a' + key % 26));
    return text;
  };
  std::atomic<int> wrong = 0;
  std::vector<std::thread> threads;
  for (int thread = 0; thread < kThreads; ++thread) {
    threads.emplace_back([&, thread] {
      std::vector<std::pair<KeptPagePtr, std::string>> sending;
      for (int round = 0; round < kRounds; ++round) {
        const int key = (round * 7 + thread * 13) % kKeys;
        const std::string name = std::to_string(key);
        if (const KeptPagePtr found = pages.find(name, nullptr, always)) {
          const std::string text = textOf(*found);
          const int keptIn = std::stoi(text.substr(text.find(':') + 1));
          wrong += text != pageOf(key, keptIn);
          sending.emplace_back(found, text);
        } else {
          const std::string text = pageOf(key, round);
          // Pieces of another size than the blocks.
          std::vector<std::string> pieces;
          for (std::size_t at = 0; at < text.size(); at += 100) {
            pieces.push_back(text.substr(at, 100));
          }
          if (const KeptPagePtr kept = pages.keep(name, nullptr, 200, pieces, {})) {
            sending.emplace_back(kept, text);
          }
        }
        wrong += pages.bytes() > bound;
        // A few pages in flight at a time, each checked once sent.
        if (sending.size() > 3) {
          wrong += textOf(*sending.front().first) != sending.front().second;
          sending.erase(sending.begin());
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_LE(pages.bytes(), bound);
}

}  // namespace
}  // namespace quorvel::test
