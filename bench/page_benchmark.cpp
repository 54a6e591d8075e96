// Time and memory of one listing page: Initialize on a large folder, with the memory host
// and with the real disk (with and without the folder cache), as the hosts set it up, and
// the page converted to ISO-8859-1 as the hosts send it.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "component/list.h"
#include "hosts/memory/memory_file_system.h"
#include "hosts/cache/folder_cache.h"
#include "hosts/posix/posix_file_system.h"
#include "core/escaping.h"
#include "hosts/shared/basic_host.h"
#include "hosts/shared/latin1.h"
#include "hosts/shared/page_run.h"

// Every allocation of the process is counted, so a page's share can be told apart.
namespace {
std::atomic<std::uint64_t> allocatedBytes = 0;
std::atomic<std::uint64_t> allocationCount = 0;

void* countedAllocation(std::size_t size) {
  allocatedBytes.fetch_add(size, std::memory_order_relaxed);
  allocationCount.fetch_add(1, std::memory_order_relaxed);
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t size) { return countedAllocation(size); }
void* operator new[](std::size_t size) { return countedAllocation(size); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }

namespace quorvel {
namespace {

constexpr std::string_view kWords[] = {
    "report",  "IMG",    "holiday photos", "\xC3\x9C" "bersicht", "backup", "draft",
    "caf\xC3\xA9 menu", "notes", "2023-04-01", "final version", "\xE6\x9D\xB1\xE4\xBA\xAC",
    "a",       "presentation_slides_for_the_quarterly_meeting",   "README", "data set",
    "invoice", "r\xC3\xA9sum\xC3\xA9", "track"};
constexpr std::string_view kExtensions[] = {".txt", ".pdf", ".jpg",  ".png", ".mp3", ".tar.gz",
                                            ".docx", "",    ".html", ".zip", ".c",   ".JPG"};
constexpr std::string_view kTypes[] = {
    "Plain text document", "PDF document", "JPEG image",  "PNG image",  "MP3 audio",
    "Tar archive (gzip-compressed)", "Word 2007 document", "File", "HTML document",
    "Zip archive", "C source code", "JPEG image"};
constexpr std::size_t kFolderEvery = 20;  // one entry in twenty is a subfolder

// Names as people give them: words of mixed lengths, spaces, some UTF-8, common extensions.
std::string entryName(std::size_t i) {
  constexpr std::size_t words = std::size(kWords);
  std::string name(kWords[i % words]);
  if (i % 3 == 0) name += " " + std::string(kWords[(i / 3) % words]);
  name += " " + std::to_string(i);
  if (i % kFolderEvery != 0) name += kExtensions[(i / 7) % std::size(kExtensions)];
  return name;
}

// Names alike the HTTP bench's (the words of bench/fixtures.py): one to four words, many of
// them with spaces, accented Latin or characters past U+00FF, so that most names are
// URL-escaped and most pieces of the page are converted.
constexpr std::string_view kFixtureWords[] = {
    "report", "Quarterly Report", "invoice", "photo", "IMG", "DSC", "backup", "notes",
    "Meeting notes", "draft", "final", "final (2)", "budget", "summary", "scan", "README",
    "Holiday", "project-plan", "data_export", "screenshot", "Copy of contract", "release",
    "r\xC3\xA9sum\xC3\xA9", "caf\xC3\xA9 menu", "\xC3\x9C" "bersicht", "na\xC3\xAF" "ve bayes",
    "\xC3\x85ngstr\xC3\xB6m", "fianc\xC3\xA9" "e", "se\xC3\xB1" "al", "Z\xC3\xBC" "rich trip",
    "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", "\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0",
    "\xCE\xB5\xCE\xBB\xCE\xBB\xCE\xB7\xCE\xBD\xCE\xB9\xCE\xBA\xCE\xAC"};
constexpr std::string_view kFixtureSeparators[] = {" ", "_", "-", " - "};

std::string fixtureName(std::size_t i) {
  std::uint64_t mixed = (i + 1) * 0x9E3779B97F4A7C15u;  // the same names on every run
  auto pick = [&mixed](std::size_t choices) {
    mixed ^= mixed >> 29;
    mixed *= 0xBF58476D1CE4E5B9u;
    return static_cast<std::size_t>((mixed >> 32) % choices);
  };
  const std::string_view separator = kFixtureSeparators[pick(std::size(kFixtureSeparators))];
  std::string name;
  for (std::size_t word = pick(4) + 1; word > 0; --word) {
    name += kFixtureWords[pick(std::size(kFixtureWords))];
    if (word > 1) name += separator;
  }
  name += " " + std::to_string(1000000 + i).substr(1);
  if (i % kFolderEvery != 0) name += kExtensions[pick(std::size(kExtensions))];
  return name;
}

// Which names a folder has: 0 mostly plain ones (entryName), 1 those of the HTTP bench.
std::string nameOf(std::size_t i, int names) { return names ? fixtureName(i) : entryName(i); }

bool isFolder(std::size_t i) { return i % kFolderEvery == 0; }

// Sizes from empty to some gigabytes, so that every size text is written.
std::uint64_t entrySize(std::size_t i) {
  return (i * 2654435761u) % (std::uint64_t{1} << (i % 34));
}

std::string memoryFixture(std::size_t entries, int names) {
  std::string fixture;
  for (std::size_t i = 0; i < entries; ++i) {
    fixture += "C:\\site\\files\\big\\" + nameOf(i, names);
    if (isFolder(i)) {
      fixture += "\\\n";
      continue;
    }
    fixture += " | size=" + std::to_string(entrySize(i)) + " | type=" +
               std::string(kTypes[(i / 7) % std::size(kTypes)]) + "\n";
  }
  return fixture;
}

// A folder of sparse files on the real disk, removed when the benchmark ends.
class DiskFolder {
 public:
  DiskFolder(std::size_t entries, int names) {
    auto pattern = (std::filesystem::temp_directory_path() / "quorvel-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a folder");
    root_ = std::filesystem::canonical(pattern).string();
    std::filesystem::create_directories(root_ + "/files/big");
    for (std::size_t i = 0; i < entries; ++i) make(root_ + "/files/big/" + nameOf(i, names), i);
  }
  ~DiskFolder() { std::filesystem::remove_all(root_); }
  const std::string& root() const { return root_; }

 private:
  static void make(const std::string& path, std::size_t i) {
    if (isFolder(i)) {
      std::filesystem::create_directory(path);
      return;
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(entrySize(i))) != 0) {
      throw std::runtime_error("cannot make " + path);
    }
    ::close(fd);
  }

  std::string root_;
};

template <typename Made>
const Made& madeOnce(std::size_t entries, int names) {
  static std::map<std::pair<std::size_t, int>, std::unique_ptr<Made>> made;
  auto& slot = made[{entries, names}];
  if (!slot) slot = std::make_unique<Made>(entries, names);
  return *slot;
}

struct MemoryDisk {
  MemoryDisk(std::size_t entries, int names)
      : disk(std::make_shared<MemoryFileSystem>(memoryFixture(entries, names))) {}
  std::shared_ptr<MemoryFileSystem> disk;
};

std::shared_ptr<BasicServer> memoryServer(std::size_t entries, int names) {
  const PathStyle& style = BackslashPathStyle::instance();
  auto disk = madeOnce<MemoryDisk>(entries, names).disk;
  auto fileSystems = [disk]() -> std::unique_ptr<FileSystem> {
    return std::make_unique<MemoryFileSystem>(*disk);
  };
  return std::make_shared<BasicServer>(VirtualPathMapper(style, "C:\\site"), "/", fileSystems,
                                       style);
}

std::shared_ptr<BasicServer> diskServer(std::size_t entries, int names,
                                        std::shared_ptr<FolderCache> cache) {
  const PathStyle& style = PosixPathStyle::instance();
  const std::string root = madeOnce<DiskFolder>(entries, names).root();
  auto fileSystems = [rule = Reachability({root}, {}), cache]() -> std::unique_ptr<FileSystem> {
    return std::make_unique<PosixFileSystem>(rule, cache);
  };
  return std::make_shared<BasicServer>(VirtualPathMapper(style, root), "/", fileSystems, style);
}

// One request for /files/big as the embedded server's page script makes it, run and
// converted to ISO-8859-1 as the hosts do.
PageRun page(const std::shared_ptr<BasicServer>& server) {
  return runPage(makePageRequest("f=/big", "/list.asp"), server, [](List& list) {
    list.setStartingDirectory("/files");
    list.setIsItVirtualDir(true);
    list.setMainScriptFilename("list.asp");
    list.setImagesPath("images/");
    list.setShowPropertiesInTreeView(true);
    list.setFileLinkTarget("_blank");
    list.setFolderLinkTarget("_self");
  });
}

int nameKind(const benchmark::State& state) { return static_cast<int>(state.range(1)); }

void measurePages(benchmark::State& state, const std::shared_ptr<BasicServer>& server) {
  const auto entries = static_cast<double>(state.range(0));
  const std::string first = page(server).text();
  const auto last = nameOf(static_cast<std::size_t>(state.range(0)) - 1, nameKind(state));
  if (first.find(toLatin1(escapeMarkup(last))) == std::string::npos) {
    state.SkipWithError("the page does not list the folder");
    return;
  }
  const std::uint64_t bytesBefore = allocatedBytes, countBefore = allocationCount;
  for (auto _ : state) benchmark::DoNotOptimize(page(server));
  const auto pages = static_cast<double>(state.iterations());
  state.counters["time_per_entry"] = benchmark::Counter(
      entries, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["page_bytes"] = static_cast<double>(first.size());
  state.counters["alloc_bytes_per_page"] =
      static_cast<double>(allocatedBytes - bytesBefore) / pages;
  state.counters["allocs_per_page"] = static_cast<double>(allocationCount - countBefore) / pages;
}

void memoryHostPage(benchmark::State& state) {
  measurePages(state, memoryServer(static_cast<std::size_t>(state.range(0)), nameKind(state)));
}

void diskPage(benchmark::State& state) {
  auto cache = state.range(2) != 0 ? std::make_shared<FolderCache>() : nullptr;
  measurePages(state,
               diskServer(static_cast<std::size_t>(state.range(0)), nameKind(state), cache));
}

BENCHMARK(memoryHostPage)
    ->ArgNames({"entries", "names"})
    ->ArgsProduct({{100, 1000, 100000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(diskPage)
    ->ArgNames({"entries", "names", "cache"})
    ->ArgsProduct({{1000, 10000}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorvel

BENCHMARK_MAIN();
