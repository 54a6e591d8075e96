#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/errors.h"
#include "hosts/script/settings.h"

namespace quorvel {

// A page script that cannot be used: the message names the file as it was given, the line
// (none when the fault is the file as a whole) and the key.
class PageScriptError : public Error {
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

// A page script: its listing settings as the file assigns them, its virtual directories, and
// every setting resolved.
struct PageScript {
  std::filesystem::path file;
  std::vector<std::pair<std::string, SettingValue>> assignments;  // the listing's, in file order
  std::vector<std::pair<std::string, std::filesystem::path>> virtualDirectories;
  Settings settings;
};

// Reads a TOML page script; throws PageScriptError for a file that is not a regular file of at
// most kMostPageScriptBytes, bad TOML, tables nested too deep, an unknown key or a wrong type.
PageScript loadPageScript(const std::filesystem::path& file);

// The page script that text makes, as if read from file (which is not read): the part of
// loadPageScript after the file is read.
PageScript parsePageScript(std::string_view text, const std::filesystem::path& file);

}  // namespace quorvel
