#include "hosts/http/serve_site.h"

#include <gtest/gtest.h>

#include "temp_folder.h"

namespace quorvel {
namespace {

using Args = std::vector<std::string>;

// The settings a request reads, made from serve's defaults, the options that come before the
// page script, the page script and the options that override it.
TEST(LoadServeSite, LayersTheDefaultsTheOptionsAndThePageScript) {
  struct Case {
    const char* name;
    Args args;
    std::string script;  // none when empty
    bool hideFiles, hideFolders, followSymlinks;
    std::size_t maxPageBytes;
    std::string pageTitle;
  };
  constexpr std::size_t kDefault = 64 << 20;
  const Case cases[] = {
      {"the defaults", {}, "", true, true, true, kDefault, "Quorvel"},
      {"--show-hidden", {"--show-hidden"}, "", false, false, true, kDefault, "Quorvel"},
      {"a page script after --show-hidden", {"--show-hidden"}, "HideHiddenFolders = true\n",
       false, true, true, kDefault, "Quorvel"},
      {"a page script's title", {}, "PageTitle = \"Mine\"\n", true, true, true, kDefault, "Mine"},
      {"a page script's bound", {}, "[host]\nmax-page-bytes = 4096\n", true, true, true, 4096,
       "Quorvel"},
      {"--max-page-bytes over the page script", {"--max-page-bytes", "8192"},
       "[host]\nmax-page-bytes = 4096\n", true, true, true, 8192, "Quorvel"},
      {"a page script without links", {}, "[host]\nfollow-symlinks = false\n", true, true, false,
       kDefault, "Quorvel"},
      {"--no-symlinks over the page script", {"--no-symlinks"},
       "[host]\nfollow-symlinks = true\n", true, true, false, kDefault, "Quorvel"},
  };
  test::TempFolder scratch;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Args args = {"serve", (scratch / "dir").string(), "--site", (scratch / "site").string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    if (!c.script.empty()) {
      scratch.write("page.toml", c.script);
      args.push_back("--config=" + (scratch / "page.toml").string());
    }
    const ServeSite site = loadServeSite(parseCommandLine(args, {}).options);
    EXPECT_EQ(site.settings.listing.bolHideHiddenSystemFiles, c.hideFiles);
    EXPECT_EQ(site.settings.listing.bolHideHiddenFolders, c.hideFolders);
    EXPECT_EQ(site.settings.followSymlinks, c.followSymlinks);
    EXPECT_EQ(site.settings.maxPageBytes, c.maxPageBytes);
    EXPECT_EQ(site.settings.listing.strPageTitle, c.pageTitle);
    EXPECT_EQ(site.settings.listing.strFramesetFilename, "index.html");
  }
}

}  // namespace
}  // namespace quorvel
