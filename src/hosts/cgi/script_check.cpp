#include "hosts/cgi/script_check.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <system_error>
#include <utility>
#include <variant>

#include "hosts/script/page_script.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

constexpr int kUnusable = 2;

// A TOML basic string: the text as the page script would spell it.
std::string tomlString(std::string_view text) {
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

std::string valueText(const std::string& text) { return tomlString(text); }
std::string valueText(bool flag) { return flag ? "true" : "false"; }
template <typename Integer>
std::string valueText(Integer number) {
  return std::to_string(number);
}

// The [host] settings the page script assigns, in the table's order.
void writeHostSettings(const Settings& settings, std::ostream& out) {
  const auto rows = settingRows();
  bool first = true;
  for (std::size_t index = 0; index < rows.size(); ++index) {
    if (placeOf(rows[index]) != SettingPlace::host || !settings.assigned[index]) continue;
    if (std::exchange(first, false)) out << "host:\n";
    std::visit(
        [&](const auto& row) {
          out << "  " << row.key << " = " << valueText(settings.*row.field) << "\n";
        },
        rows[index]);
  }
}

bool isFolder(const fs::path& folder) {
  std::error_code error;
  return fs::is_directory(folder, error);
}

}  // namespace

int checkPageScript(const fs::path& file, std::ostream& out, std::ostream& err) {
  PageScript script;
  try {
    script = loadPageScript(file);
  } catch (const PageScriptError& error) {
    err << "quorvel-cgi: " << error.what() << "\n";
    return kUnusable;
  }
  out << "settings, in the order they are assigned:\n";
  for (const auto& [name, value] : script.assignments) {
    out << "  " << name << " = " << std::visit([](const auto& v) { return valueText(v); }, value)
        << "\n";
  }
  writeHostSettings(script.settings, out);
  out << "mounts:\n"
      << "  \"/\" = the web server's DOCUMENT_ROOT\n"
      << "  the page's own folder (that of SCRIPT_NAME) = "
      << tomlString(fs::absolute(file).parent_path().lexically_normal().string()) << "\n";
  int status = 0;
  for (const auto& [virtualFolder, physicalFolder] : script.virtualDirectories) {
    out << "  " << tomlString(virtualFolder) << " = " << tomlString(physicalFolder.string()) << "\n";
    if (!isFolder(physicalFolder)) {
      err << "quorvel-cgi: " << file.string() << ": the virtual directory "
          << tomlString(virtualFolder) << " maps to " << tomlString(physicalFolder.string())
          << ", which is not a folder\n";
      status = kUnusable;
    }
  }
  return status;
}

}  // namespace quorvel
