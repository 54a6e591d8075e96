#include "hosts/script/page_script.h"

#include <toml++/toml.h>

#include <algorithm>
#include <limits>
#include <string_view>

#include "core/text.h"
#include "hosts/posix/small_file.h"
#include "hosts/script/nesting_check.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

template <typename T>
using Setter = void (List::*)(T);
using AnySetter = std::variant<Setter<std::string>, Setter<bool>, Setter<std::int16_t>>;

struct Setting {
  std::string_view name;
  AnySetter setter;
};

const Setting kSettings[] = {
    {"StartingDirectory", &List::setStartingDirectory},
    {"ProgramFilesPath", &List::setProgramFilesPath},
    {"FramesetFilename", &List::setFramesetFilename},
    {"ToolbarFilename", &List::setToolbarFilename},
    {"MainScriptFilename", &List::setMainScriptFilename},
    {"PageTitle", &List::setPageTitle},
    {"IsItVirtualDir", &List::setIsItVirtualDir},
    {"ImagesPath", &List::setImagesPath},
    {"ShowPropertiesInTreeView", &List::setShowPropertiesInTreeView},
    {"TimeScript", &List::setTimeScript},
    {"AlertOrText", &List::setAlertOrText},
    {"TreeViewMode", &List::setTreeViewMode},
    {"DisableTreeView", &List::setDisableTreeView},
    {"FolderLinkTarget", &List::setFolderLinkTarget},
    {"FileLinkTarget", &List::setFileLinkTarget},
    {"HideHiddenSystemFiles", &List::setHideHiddenSystemFiles},
    {"HideHiddenFolders", &List::setHideHiddenFolders},
};

constexpr std::string_view kVirtualDirectories = "virtual-directories";
constexpr std::string_view kHost = "host";
constexpr std::string_view kMaxPageBytes = "max-page-bytes";
constexpr std::string_view kJsonListing = "json-listing";
constexpr std::string_view kFollowSymlinks = "follow-symlinks";

const Setting* findSetting(std::string_view name) {
  for (const Setting& setting : kSettings) {
    if (setting.name == name) return &setting;
  }
  return nullptr;
}

std::string inQuotes(std::string_view key) { return "\"" + std::string(key) + "\""; }

// The parser quotes what it saw, a key may hold any character and a path any byte: the
// message is made one line all the same.
std::string located(const std::string& file, std::size_t line, const std::string& message) {
  return oneLine(file + (line ? ":" + std::to_string(line) : "") + ": " + message);
}

[[noreturn]] void fail(const fs::path& file, toml::source_index line, const std::string& message) {
  throw PageScriptError(file, line, message);
}

// One entry of a TOML table, with the line it stands on.
struct Entry {
  std::string_view key;
  const toml::node* node;
  toml::source_position begin;
};

// toml++ tables are ordered by key; the settings apply in the order the file gives them.
std::vector<Entry> entriesInFileOrder(const toml::table& table) {
  std::vector<Entry> entries;
  for (const auto& [key, node] : table) {
    entries.push_back({key.str(), &node, key.source().begin});
  }
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return a.begin.line != b.begin.line ? a.begin.line < b.begin.line
                                        : a.begin.column < b.begin.column;
  });
  return entries;
}

template <typename T>
SettingValue readValue(const fs::path& file, const Entry& entry);

template <>
SettingValue readValue<std::string>(const fs::path& file, const Entry& entry) {
  if (!entry.node->is_string()) {
    fail(file, entry.begin.line, inQuotes(entry.key) + " must be a string");
  }
  return entry.node->as_string()->get();
}

template <>
SettingValue readValue<bool>(const fs::path& file, const Entry& entry) {
  if (!entry.node->is_boolean()) {
    fail(file, entry.begin.line, inQuotes(entry.key) + " must be true or false");
  }
  return entry.node->as_boolean()->get();
}

template <>
SettingValue readValue<std::int16_t>(const fs::path& file, const Entry& entry) {
  using Limits = std::numeric_limits<std::int16_t>;
  const auto* integer = entry.node->as_integer();
  if (!integer || integer->get() < Limits::min() || integer->get() > Limits::max()) {
    fail(file, entry.begin.line,
         inQuotes(entry.key) + " must be an integer from " + std::to_string(Limits::min()) +
             " to " + std::to_string(Limits::max()));
  }
  return static_cast<std::int16_t>(integer->get());
}

SettingValue readSetting(const fs::path& file, const Setting& setting, const Entry& entry) {
  return std::visit([&]<typename T>(Setter<T>) { return readValue<T>(file, entry); },
                    setting.setter);
}

// A relative physical folder is taken from the page script's own folder.
fs::path physicalFolder(const fs::path& file, const fs::path& folder) {
  return (fs::absolute(file).parent_path() / folder).lexically_normal();
}

const toml::table& tableOf(const fs::path& file, const Entry& entry) {
  const toml::table* table = entry.node->as_table();
  if (!table) fail(file, entry.begin.line, inQuotes(entry.key) + " must be a table");
  return *table;
}

void readVirtualDirectories(const Entry& entry, PageScript& script) {
  for (const Entry& directory : entriesInFileOrder(tableOf(script.file, entry))) {
    if (!directory.key.starts_with('/')) {
      fail(script.file, directory.begin.line,
           "virtual directory " + inQuotes(directory.key) + " must begin with \"/\"");
    }
    if (!directory.node->is_string() || directory.node->as_string()->get().empty()) {
      fail(script.file, directory.begin.line,
           "virtual directory " + inQuotes(directory.key) + " must be a folder path");
    }
    script.virtualDirectories.emplace_back(
        std::string(directory.key),
        physicalFolder(script.file, directory.node->as_string()->get()));
  }
}

void readMaxPageBytes(const Entry& setting, PageScript& script) {
  const auto* integer = setting.node->as_integer();
  if (!integer || integer->get() < static_cast<std::int64_t>(kLeastMaxPageBytes) ||
      integer->get() > static_cast<std::int64_t>(kMostMaxPageBytes)) {
    fail(script.file, setting.begin.line,
         inQuotes(setting.key) + " must be an integer from " +
             std::to_string(kLeastMaxPageBytes) + " to " + std::to_string(kMostMaxPageBytes));
  }
  script.host.maxPageBytes = static_cast<std::size_t>(integer->get());
}

void readHostSettings(const Entry& entry, PageScript& script) {
  for (const Entry& setting : entriesInFileOrder(tableOf(script.file, entry))) {
    if (setting.key == kMaxPageBytes) {
      readMaxPageBytes(setting, script);
    } else if (setting.key == kJsonListing) {
      script.host.jsonListing = std::get<bool>(readValue<bool>(script.file, setting));
    } else if (setting.key == kFollowSymlinks) {
      script.host.followSymlinks = std::get<bool>(readValue<bool>(script.file, setting));
    } else {
      fail(script.file, setting.begin.line, "unknown host setting " + inQuotes(setting.key));
    }
  }
}

void readEntry(const Entry& entry, PageScript& script) {
  if (entry.key == kVirtualDirectories) return readVirtualDirectories(entry, script);
  if (entry.key == kHost) return readHostSettings(entry, script);
  const Setting* setting = findSetting(entry.key);
  if (!setting) fail(script.file, entry.begin.line, "unknown setting " + inQuotes(entry.key));
  script.settings.emplace_back(std::string(entry.key), readSetting(script.file, *setting, entry));
}

std::string readText(const fs::path& file) {
  try {
    return readSmallFile(file.string(), kMostPageScriptBytes);
  } catch (const SmallFileError& error) {
    throw PageScriptError(file, 0, std::string("the page script ") + error.what());
  }
}

toml::table parseToml(std::string_view text, const fs::path& file) {
  if (const auto deep = findTooDeepNesting(text)) {
    fail(file, deep->line,
         "keys, tables and arrays nest deeper than " + std::to_string(kMostNestingLevels) +
             " levels");
  }
  try {
    return toml::parse(text, file.string());
  } catch (const toml::parse_error& error) {
    fail(file, error.source().begin.line, std::string(error.description()));
  }
}

}  // namespace

PageScriptError::PageScriptError(const fs::path& file, std::size_t line,
                                 const std::string& message)
    : std::runtime_error(located(file.string(), line, message)),
      shown_(located(file.filename().string(), line, message)) {}

PageScript loadPageScript(const fs::path& file) { return parsePageScript(readText(file), file); }

PageScript parsePageScript(std::string_view text, const fs::path& file) {
  PageScript script{file, {}, {}, {}};
  const toml::table table = parseToml(text, file);
  for (const Entry& entry : entriesInFileOrder(table)) readEntry(entry, script);
  return script;
}

void applyPageScript(const PageScript& script, List& list) {
  // Not a structured binding: clang before 16 cannot capture one in the lambda below.
  for (const auto& assignment : script.settings) {
    const std::string& name = assignment.first;
    const Setting* setting = findSetting(name);
    if (!setting) {
      throw PageScriptError(script.file, 0, "unknown setting " + inQuotes(name));
    }
    std::visit(
        [&]<typename T, typename V>(Setter<T> setter, const V& given) {
          if constexpr (std::is_same_v<T, V>) {
            (list.*setter)(given);
          } else {
            throw PageScriptError(script.file, 0,
                                  "setting " + inQuotes(name) + " has a value of the wrong type");
          }
        },
        setting->setter, assignment.second);
  }
}

}  // namespace quorvel
