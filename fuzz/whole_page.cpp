// A whole page from fuzzed parts: a small tree of folders and files whose names, sizes,
// types and attributes come from the input, a query (f, l, id, tt, tvm) and the settings
// that change what the listing draws. Every page must be sound markup.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "page_fuzzing.h"

namespace quorvel::fuzz {
namespace {

// Views and tree modes the component tells apart, beside the fuzzer's own texts.
constexpr const char* kNumbers[] = {"", "0", "1", "2", "00", "0.0", " 0 ", "1e0", "+0", "-0", " "};

// A name the memory fixture can carry: no separator, no line break, no field bar, not
// empty and not a "." or ".." step, which no real disk holds.
std::string fixtureName(std::string name) {
  for (char& c : name) {
    if (c == '\\' || c == '\n' || c == '\r' || c == '|') c = '_';
  }
  if (name.empty() || name == "." || name == "..") name = "n" + name;
  return name;
}

// Up to eight entries, each in one of the folders made before it.
std::string fuzzedFixture(FuzzedDataProvider& input, std::vector<std::string>& folders) {
  folders = {""};
  std::string fixture;
  int entries = input.ConsumeIntegralInRange(0, 8);
  for (int i = 0; i < entries; ++i) {
    const std::string& parent = folders[input.ConsumeIntegralInRange<std::size_t>(0, folders.size() - 1)];
    std::string path = parent + "\\" + fixtureName(input.ConsumeRandomLengthString(16));
    std::string attr = " | attr=" + std::to_string(input.ConsumeIntegralInRange(0, 7));
    if (input.ConsumeBool()) {
      folders.push_back(path);
      fixture += std::string(kFilesFolder) + path + "\\" + attr + "\n";
    } else {
      fixture += std::string(kFilesFolder) + path + " | size=" +
                 std::to_string(input.ConsumeIntegral<std::uint32_t>()) + " | type=" +
                 fixtureName(input.ConsumeRandomLengthString(8)) + attr + "\n";
    }
  }
  return fixture;
}

// Absent, one of the given texts, or the fuzzer's own.
template <std::size_t N>
Value fuzzedValue(FuzzedDataProvider& input, const char* const (&choices)[N]) {
  switch (input.ConsumeIntegralInRange(0, 2)) {
    case 0: return std::nullopt;
    case 1: return std::string(choices[input.ConsumeIntegralInRange<std::size_t>(0, N - 1)]);
    default: return input.ConsumeRandomLengthString(24);
  }
}

// f leads to a folder of the tree, or is the fuzzer's own text.
Value fuzzedFolder(FuzzedDataProvider& input, const std::vector<std::string>& folders) {
  if (!input.ConsumeBool()) return fuzzedValue(input, kNumbers);
  std::string path = folders[input.ConsumeIntegralInRange<std::size_t>(0, folders.size() - 1)];
  for (char& c : path) {
    if (c == '\\' && input.ConsumeBool()) c = '/';
  }
  return path;
}

void applySettings(FuzzedDataProvider& input, List& list) {
  constexpr const char* kStartingDirectories[] = {"/files", "/", ".", "", "/files/", "\\", "/files/nope"};
  list.setMainScriptFilename(input.ConsumeBool() ? "list.asp" : " ");
  list.setStartingDirectory(
      kStartingDirectories[input.ConsumeIntegralInRange<std::size_t>(0, std::size(kStartingDirectories) - 1)]);
  list.setIsItVirtualDir(input.ConsumeBool());
  list.setImagesPath(input.ConsumeBool() ? "images/" : "");
  list.setShowPropertiesInTreeView(input.ConsumeBool());
  list.setTimeScript(input.ConsumeBool());
  list.setAlertOrText(input.ConsumeIntegralInRange<std::int16_t>(-1, 1));
  list.setTreeViewMode(input.ConsumeIntegralInRange<std::int16_t>(0, 1));
  list.setDisableTreeView(input.ConsumeBool());
  list.setHideHiddenSystemFiles(input.ConsumeBool());
  list.setHideHiddenFolders(input.ConsumeBool());
}

}  // namespace
}  // namespace quorvel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvel;
  using namespace quorvel::fuzz;
  FuzzedDataProvider input(data, size);
  std::vector<std::string> folders;
  MemoryHost host(siteOptions(fuzzedFixture(input, folders)));
  host.setParam("f", fuzzedFolder(input, folders));
  host.setParam("l", fuzzedValue(input, kNumbers));
  host.setParam("id", fuzzedValue(input, kNumbers));
  host.setParam("tt", fuzzedValue(input, kNumbers));
  host.setParam("tvm", fuzzedValue(input, kNumbers));
  // A clock that stands still keeps the time report the same for the same input.
  List list(host.context(), [] { return 0.0; });
  applySettings(input, list);
  checkListingPage(host, list);
  return 0;
}
