#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "component/list.h"

namespace quorvel {

// A page script that cannot be used: the message names the file as it was given, the line
// (none when the fault is the file as a whole) and the key.
class PageScriptError : public std::runtime_error {
 public:
  PageScriptError(const std::filesystem::path& file, std::size_t line, const std::string& message);

  // The message with the file's own name in place of its path, for a response body, which
  // shows no physical path.
  const std::string& shown() const { return shown_; }

 private:
  std::string shown_;
};

// The largest page script read: a few hundred bytes make one, and the parser holds the text
// several times over.
inline constexpr std::size_t kMostPageScriptBytes = 1 << 20;

using SettingValue = std::variant<std::string, bool, std::int16_t>;

// What a page script's [host] table tells the host that runs it, apart from the listing's
// own settings.
struct HostSettings {
  std::optional<std::size_t> maxPageBytes;  // "max-page-bytes"
  bool jsonListing = false;                 // "json-listing": answer "format=json" with JSON
  bool followSymlinks = true;               // "follow-symlinks": false lists and follows no link
};

// The largest and smallest bound on a page that a host takes.
inline constexpr std::size_t kLeastMaxPageBytes = 1024;
inline constexpr std::size_t kMostMaxPageBytes = std::size_t{1} << 40;

// The settings of a page script in file order, the host's virtual directories and settings.
struct PageScript {
  std::filesystem::path file;
  std::vector<std::pair<std::string, SettingValue>> settings;
  std::vector<std::pair<std::string, std::filesystem::path>> virtualDirectories;
  HostSettings host;
};

// Reads a TOML page script; throws PageScriptError for a file that is not a regular file of at
// most kMostPageScriptBytes, bad TOML, tables nested too deep, an unknown key or a wrong type.
PageScript loadPageScript(const std::filesystem::path& file);

// The page script that text makes, as if read from file (which is not read): the part of
// loadPageScript after the file is read.
PageScript parsePageScript(std::string_view text, const std::filesystem::path& file);

// Assigns the settings through the setters, in file order.
void applyPageScript(const PageScript& script, List& list);

// The value the listing ends with once the settings are applied: the last one assigned, or
// fallback.
template <typename T>
T lastSetting(const PageScript& script, std::string_view setting, T fallback) {
  const auto& settings = script.settings;
  const auto found = std::find_if(settings.rbegin(), settings.rend(), [&](const auto& entry) {
    return entry.first == setting && std::holds_alternative<T>(entry.second);
  });
  return found == settings.rend() ? fallback : std::get<T>(found->second);
}

}  // namespace quorvel
