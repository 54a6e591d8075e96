#include "hosts/script/settings.h"

#include <algorithm>
#include <cstdio>

namespace quorvel {
namespace {

using enum OptionStage;
using L = ListSettings;
using S = Settings;
using std::string;

const OptionText kShowHidden{
    "--show-hidden", "",
    "list and serve dotfiles and dot-folders, and list\n"
    "system entries such as FIFOs (default: hidden, neither\n"
    "listed nor served)",
    "hidden", "list and serve dotfiles and dot-folders, and list system entries"};

const OptionText kNoSymlinks{
    "--no-symlinks", "",
    "neither list nor serve symbolic links (default: links\n"
    "are followed while they stay inside their mount)",
    "links followed inside their mount", "neither list nor serve any symbolic link"};

const OptionText kNoSandbox{
    "--no-sandbox", "",
    "send the listed files without Content-Security-Policy:\n"
    "sandbox, for folders that hold a site (default:\n"
    "sandboxed)",
    "sandboxed", "send the listed files without `Content-Security-Policy: sandbox`, so that the "
    "scripts of an HTML or SVG file run in the listing's origin, as a folder that holds a site "
    "needs"};

const OptionText kMaxPageBytes{
    "--max-page-bytes", "N",
    "a listing page that would grow past N bytes is answered\n"
    "500 (default: the page script's, else 67108864 = 64 MiB)",
    "the page script's `max-page-bytes`, else 67108864 (64 MiB, room for 100,000 entries)",
    "a listing page that would grow past N bytes is stopped: status 500 with the notice alone, "
    "and a log line; 1024 at the least"};

const OptionText kPageMaxAge{
    "--page-max-age", "SECONDS",
    "let caches and browsers use a listing this long without\n"
    "asking again (default: the page script's, else 0:\n"
    "no-cache, revalidated each time)",
    "the page script's `page-max-age`, else 0 (`no-cache`)",
    "listing pages and JSON listings carry `Cache-Control: max-age=SECONDS` in place of "
    "`no-cache`: caches and browsers use them that long without revalidating, so a change "
    "shows only after it"};

// Each row's texts: the note on its quorvel-cgi default and its meaning, as the README's tables
// of page-script and host settings show them.
const AnySettingRow kRows[] = {
    SettingRow<string>{"StartingDirectory", &L::strStartDir,
        &List::setStartingDirectory, "/files", {},
        "the page's own folder (`.`)",
        "virtual path of the folder whose tree is listed, absolute (`/files`) or relative to the "
        "page; no `/` at the end"},
    SettingRow<string>{"ProgramFilesPath", &L::strProgramFilesPath,
        &List::setProgramFilesPath, {}, {},
        "beside the page",
        "URL prefix of `style.css` and `pngbehavior.asp`, normally ending in `/`"},
    SettingRow<string>{"FramesetFilename", &L::strFramesetFilename,
        &List::setFramesetFilename, "index.html", {},
        "",
        "file name of the frameset page; hidden from the listing"},
    SettingRow<string>{"ToolbarFilename", &L::strToolbarFilename,
        &List::setToolbarFilename, "toolbar.html", {},
        "",
        "file name of the toolbar page; hidden from the listing"},
    SettingRow<string>{"MainScriptFilename", &L::strMainScriptFilename,
        &List::setMainScriptFilename, "list.cgi", {},
        "refused with an error page",
        "file name of this page script; required; hidden from the listing"},
    SettingRow<string>{"PageTitle", &L::strPageTitle,
        &List::setPageTitle, "Quorvel", {},
        "an empty title (`\"\"` given explicitly: \"Directory Listing\")",
        "text of the page's title"},
    SettingRow<bool>{"IsItVirtualDir", &L::bolIsItVirtualDir,
        &List::setIsItVirtualDir, true, {},
        "",
        "the starting directory may lie outside the web root's folder (a virtual directory)"},
    SettingRow<string>{"ImagesPath", &L::strImagesPath,
        &List::setImagesPath, "images/", {},
        "beside the page",
        "URL prefix of the icons, normally ending in `/`"},
    SettingRow<bool>{"ShowPropertiesInTreeView", &L::bolShowPropertiesInTreeView,
        &List::setShowPropertiesInTreeView, true, {},
        "",
        "the listed folder's icon shows a summary of its files, their size and its folders"},
    SettingRow<bool>{"TimeScript", &L::bolTimeScript,
        &List::setTimeScript, {}, {},
        "",
        "the page ends with its processing time"},
    SettingRow<std::int16_t>{"AlertOrText", &L::intAlertOrText,
        &List::setAlertOrText, {}, {},
        "",
        "`0`: the processing time as a script alert; any other value: as a paragraph"},
    SettingRow<std::int16_t>{"TreeViewMode", &L::intTreeViewMode,
        &List::setTreeViewMode, {}, {},
        "",
        "`1`: each folder on the path shows its other subfolders too; other values: the path "
        "only. The `tvm` query parameter overrides it"},
    SettingRow<bool>{"DisableTreeView", &L::bolDisableTreeView,
        &List::setDisableTreeView, {}, {},
        "",
        "the tree view is disabled"},
    SettingRow<string>{"FolderLinkTarget", &L::strFolderLinkTarget,
        &List::setFolderLinkTarget, "_self", {},
        "",
        "`target` of folder links (for example `_self`)"},
    SettingRow<string>{"FileLinkTarget", &L::strFileLinkTarget,
        &List::setFileLinkTarget, "_blank", {},
        "",
        "`target` of file links (for example `_blank`)"},
    // A .git or .env in the served folder stays private unless asked for.
    SettingRow<bool>{"HideHiddenSystemFiles", &L::bolHideHiddenSystemFiles,
        &List::setHideHiddenSystemFiles, true, SettingOption{&kShowHidden, beforeScript},
        "",
        "files that are hidden (name beginning with `.`) or not regular files are left out"},
    SettingRow<bool>{"HideHiddenFolders", &L::bolHideHiddenFolders,
        &List::setHideHiddenFolders, true, SettingOption{&kShowHidden, beforeScript},
        "",
        "folders whose name begins with `.` are left out"},
    SettingRow<std::size_t>{"max-page-bytes", &S::maxPageBytes,
        nullptr, {}, SettingOption{&kMaxPageBytes, afterScript},
        "64 MiB, room for 100,000 entries",
        "a page that would grow past this many bytes is stopped with status 500; from 1024 to "
        "1099511627776. `quorvel serve --max-page-bytes` overrides it"},
    SettingRow<bool>{"json-listing", &S::jsonListing,
        nullptr, {}, {},
        "`format` is ignored",
        "with `true`, quorvel-cgi answers a request whose query has `format=json` "
        "(`list.cgi?f=/docs&format=json`) with the JSON listing that `quorvel serve` gives as "
        "`/list.json`, its folders linking to `list.cgi?f=...&format=json`; without it, the page "
        "answers. Every web server of the examples passes the query on as it is, so it needs no "
        "change"},
    SettingRow<std::uint32_t>{"page-max-age", &S::pageMaxAge,
        nullptr, {}, SettingOption{&kPageMaxAge, afterScript},
        "no `Cache-Control`: the web server's own",
        "seconds that caches and browsers may use a listing page or JSON listing without "
        "revalidating it (`Cache-Control: max-age`); 0 revalidates each time (`no-cache` under "
        "`quorvel serve`). `quorvel serve --page-max-age` overrides it"},
    // The page script and --no-symlinks each turn links off.
    SettingRow<bool>{"follow-symlinks", &S::followSymlinks,
        nullptr, {}, SettingOption{&kNoSymlinks, afterScript},
        "a link is listed and followed while its target stays inside the mount",
        "with `false`, no symbolic link below a mount is listed or listed through, not even one "
        "that stays inside it, as `quorvel serve --no-symlinks` does (`quorvel serve --config` "
        "takes it too). Set it where the web server in front follows no link (nginx "
        "`disable_symlinks on`, Apache without `FollowSymLinks` and `SymLinksIfOwnerMatch`, "
        "lighttpd `server.follow-symlink = \"disable\"`, as the examples do), so that the listing "
        "shows exactly what the web server sends"},
    // A folder's HTML runs in an origin of its own unless the site is meant to run in this one.
    SettingRow<bool>{"sandbox-files", &S::sandboxFiles,
        nullptr, {}, SettingOption{&kNoSandbox, afterScript},
        "each file of a mount goes out with `Content-Security-Policy: sandbox`",
        "with `false`, `quorvel serve --config` sends the files of its mounts without "
        "`Content-Security-Policy: sandbox`, as `--no-sandbox` does: their scripts then run in "
        "the listing's origin, with the viewer's access to every listing and file, so turn it "
        "off only for folders that hold a site you trust. quorvel-cgi sends no file: the web "
        "server in front does, and the examples sandbox them"},
};

static_assert(std::size(kRows) <= decltype(Settings::assigned)().size());

}  // namespace

std::span<const AnySettingRow> settingRows() { return kRows; }

const AnySettingRow* findSettingRow(SettingPlace place, std::string_view key) {
  const auto found = std::find_if(std::begin(kRows), std::end(kRows), [&](const auto& row) {
    return placeOf(row) == place && keyOf(row) == key;
  });
  return found == std::end(kRows) ? nullptr : found;
}

std::string_view keyOf(const AnySettingRow& row) {
  return std::visit([](const auto& typed) { return typed.key; }, row);
}

SettingPlace placeOf(const AnySettingRow& row) {
  return std::visit([](const auto& typed) { return typed.field.place(); }, row);
}

Settings serveDefaults() {
  Settings settings;
  for (std::size_t index = 0; index < std::size(kRows); ++index) {
    std::visit(
        [&](const auto& row) {
          if (!row.serveDefault) return;
          row.field.of(settings) = *row.serveDefault;
          settings.assigned[index] = true;
        },
        kRows[index]);
  }
  return settings;
}

std::string tomlValue(std::string_view text) {
  std::string result = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      result += '\\';
      result += c;
    } else if (byte < 0x20 || byte == 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04X", byte);
      result += escape;
    } else {
      result += c;
    }
  }
  return result + "\"";
}

std::string tomlValue(bool flag) { return flag ? "true" : "false"; }

std::string tomlValueOf(const AnySettingRow& row, const Settings& settings) {
  return std::visit([&](const auto& typed) { return tomlValue(typed.field.of(settings)); }, row);
}

std::string_view typeNameOf(const AnySettingRow& row) {
  return std::visit(
      []<typename T>(const SettingRow<T>&) -> std::string_view {
        if constexpr (std::is_same_v<T, std::string>) return "string";
        if constexpr (std::is_same_v<T, bool>) return "boolean";
        return "integer";
      },
      row);
}

void applySettings(const Settings& settings, List& list) {
  for (std::size_t index = 0; index < std::size(kRows); ++index) {
    if (!settings.assigned[index]) continue;
    std::visit(
        [&](const auto& row) {
          if (row.setter) (list.*row.setter)(row.field.of(settings));
        },
        kRows[index]);
  }
}

}  // namespace quorvel
