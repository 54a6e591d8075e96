// The listing model that every form of the listing is written from: what it shows of a folder,
// in the order the file system gives, and how f's names lie on the listed folder's path.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "component/listing.h"
#include "page_text.h"

namespace quorvel {
namespace {

using test::PageRun;
using Names = std::vector<std::string>;

struct Shown {
  Refusal refusal = Refusal::none;
  std::string listedPath;
  Names pathEntries;
  std::optional<std::string> unmatchedSegment;
  Names subfolders;
  Names files;
  bool operator==(const Shown&) const = default;
};

void PrintTo(const Shown& shown, std::ostream* out) {
  auto names = [out](const char* label, const Names& names) {
    *out << " " << label << ":";
    for (const std::string& name : names) *out << " " << name;
  };
  *out << "refusal " << static_cast<int>(shown.refusal) << " at " << shown.listedPath;
  names("path", shown.pathEntries);
  *out << " unmatched: " << shown.unmatchedSegment.value_or("-");
  names("subfolders", shown.subfolders);
  names("files", shown.files);
}

Shown refused(Refusal refusal) {
  Shown shown;
  shown.refusal = refusal;
  return shown;
}

struct Case {
  const char* name;
  MemoryHostOptions options;
  std::optional<std::string> folder;
  bool hideFiles = false;
  bool hideFolders = false;
  Shown expected;
};

Shown modelOf(const Case& c) {
  PageRun run(c.options);
  run.list.setHideHiddenSystemFiles(c.hideFiles);
  run.list.setHideHiddenFolders(c.hideFolders);
  run.host.setParam("f", c.folder);
  Listing& listing = run.list.listing();
  Shown shown;
  shown.refusal = listing.takeRequest();
  if (shown.refusal != Refusal::none) return shown;
  const ListingModel model = listing.model();
  shown.refusal = model.listed.refusal;
  if (!model.listed.folder) return shown;
  shown.listedPath = model.listed.folder->self().path;
  shown.pathEntries = model.pathEntries;
  shown.unmatchedSegment = model.unmatchedSegment;
  for (const FolderEntry* subfolder : model.shown.subfolders) {
    shown.subfolders.push_back(subfolder->name);
  }
  for (const FileEntry* file : model.shown.files) shown.files.push_back(file->name);
  return shown;
}

TEST(ListingModel, ShowsWhatThePageShowsInItsOrder) {
  MemoryHostOptions aliased;
  aliased.virtualFolders = {{"/", "C:\\site"}, {"/docs/2004", "E:\\archive"}};
  aliased.fixture = "C:\\site\\\nE:\\archive\\x\\\nE:\\archive\\x\\a.txt | size=1 | type=T\n";
  const Case cases[] = {
      {"the starting directory, its page script left out",
       {},
       std::nullopt,
       false,
       false,
       {Refusal::none, "C:\\site", {}, std::nullopt, {"docs", "docs2", "private", "system"},
        {"readme.txt"}}},
      {"hidden and system entries shown",
       {},
       "/docs/2004",
       false,
       false,
       {Refusal::none, "C:\\site\\docs\\2004", {"docs"}, std::nullopt, {"jan", ".cache"},
        {"report.txt", "secret.txt", "boot.ini"}}},
      {"hidden and system entries left out",
       {},
       "/docs/2004",
       true,
       true,
       {Refusal::none, "C:\\site\\docs\\2004", {"docs"}, std::nullopt, {"jan"}, {"report.txt"}}},
      {"f's names as the disk spells them",
       {},
       "/DOCS/2004/JAN",
       false,
       false,
       {Refusal::none, "C:\\site\\docs\\2004\\jan", {"docs", "2004"}, std::nullopt, {}, {}}},
      {"a name of f that the listed path does not hold",
       aliased,
       "/docs/2004/x",
       false,
       false,
       {Refusal::none, "E:\\archive\\x", {}, "docs", {}, {"a.txt"}}},
      {"a hidden folder", {}, "/private", false, true, refused(Refusal::folderHidden)},
      {"a missing folder", {}, "/nowhere", false, false, refused(Refusal::folderMissing)},
      {"a traversal", {}, "/docs/..", false, false, refused(Refusal::traversal)},
  };
  for (const Case& c : cases) EXPECT_EQ(modelOf(c), c.expected) << c.name;
}

}  // namespace
}  // namespace quorvel
