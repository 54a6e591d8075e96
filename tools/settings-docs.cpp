// settings-docs [--check] FILE...: writes the parts of the documents that the tables of
// settings and of serve's options make (the README's tables, the service's page script, the
// bash completion, the man page's serve defaults) in place, between the lines that mark them:
// one that holds "settings-docs: NAME" and the next that holds "settings-docs: end". With
// --check it writes nothing and fails, naming the file, when a part is not what the tables make.
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "hosts/http/serve_options.h"
#include "hosts/script/settings.h"

namespace quorvel {
namespace {

constexpr std::string_view kMark = "settings-docs: ";
constexpr std::string_view kEnd = "end";

std::string optionTerm(const OptionText& text) {
  return std::string(text.name) + (text.value.empty() ? "" : " " + std::string(text.value));
}

std::string serveOptionsTable() {
  std::string table = "| Setting | Default | Meaning |\n|---|---|---|\n";
  for (const ServeOption& option : serveOptions()) {
    table += "| `" + optionTerm(option.text) + "` | " + std::string(option.text.shownDefault) +
             " | " + std::string(option.text.meaning) + " |\n";
  }
  return table;
}

// Calls each(row, index) for the rows of place.
void forRows(SettingPlace place, const std::function<void(const AnySettingRow&, std::size_t)>& each) {
  const auto rows = settingRows();
  for (std::size_t index = 0; index < rows.size(); ++index) {
    if (placeOf(rows[index]) == place) each(rows[index], index);
  }
}

void forListingRows(const std::function<void(const AnySettingRow&, std::size_t)>& each) {
  forRows(SettingPlace::listing, each);
}

// The settings of place with their quorvel-cgi defaults, and with serve's where it has its own.
std::string settingsTable(SettingPlace place, std::string_view first, bool withServe) {
  const Settings serve = serveDefaults();
  std::string table = "| " + std::string(first) + " | Type | Default | " +
                      (withServe ? "Under `quorvel serve` | " : "") + "Meaning |\n|---|---|---|---|" +
                      (withServe ? "---|" : "") + "\n";
  forRows(place, [&](const AnySettingRow& row, std::size_t index) {
    std::visit(
        [&](const auto& typed) {
          table += "| `" + std::string(typed.key) + "` | " + std::string(typeNameOf(row)) + " | `" +
                   tomlValueOf(row, Settings{}) + "`" +
                   (typed.defaultNote.empty() ? "" : ": " + std::string(typed.defaultNote)) + " | ";
          if (withServe) {
            table += serve.assigned[index] ? "`" + tomlValueOf(row, serve) + "`" : "the same";
            table += " | ";
          }
          table += std::string(typed.help) + " |\n";
        },
        row);
  });
  return table;
}

// Every listing setting, commented out, with the value in force under `quorvel serve`.
std::string conffileSettings() {
  const Settings serve = serveDefaults();
  std::string lines;
  forListingRows([&](const AnySettingRow& row, std::size_t) {
    lines += "#" + std::string(keyOf(row)) + " = " + tomlValueOf(row, serve) + "\n";
  });
  return lines;
}

// serve's options by what their value is, as the completion offers it.
std::string completionLists() {
  std::map<std::string, std::string> lists;
  auto listOf = [](std::string_view value) -> std::string {
    if (value.empty()) return "flags";
    if (value == "FILE" || value == "PAGE_SCRIPT") return "files";
    if (value == "DIR") return "folders";
    if (value == "ADDR") return "addresses";
    return "others";
  };
  for (const ServeOption& option : serveOptions()) {
    std::string& list = lists[listOf(option.text.value)];
    list += (list.empty() ? "" : " ") + std::string(option.text.name);
  }
  std::string lines;
  for (const char* name : {"files", "folders", "addresses", "others", "flags"}) {
    lines += "  local " + std::string(name) + "='" + lists[name] + "'\n";
  }
  return lines;
}

std::string scdocEscaped(std::string_view text) {
  std::string escaped;
  for (const char c : text) {
    if (c == '\\' || c == '*' || c == '_') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

// Words wrapped into lines of at most 100 columns.
std::string wrapped(const std::string& text) {
  std::istringstream words(text);
  std::string lines, line, word;
  while (words >> word) {
    if (!line.empty() && line.size() + 1 + word.size() > 100) {
      lines += line + "\n";
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
  }
  return lines + line + "\n";
}

// What an option that serve's defaults give way to makes of a row's default: " (false with
// *--show-hidden*)".
template <typename T>
std::string optionNote(const SettingRow<T>& row) {
  if (!row.option || row.option->stage != OptionStage::beforeScript) return "";
  if constexpr (std::is_same_v<T, bool>) {
    return " (" + tomlValue(!*row.serveDefault) + " with *" + std::string(row.option->text->name) +
           "*)";
  } else {
    return " (or that of *" + std::string(row.option->text->name) + "*)";
  }
}

// serve's defaults in a sentence.
std::string serveDefaultsSentence() {
  const Settings serve = serveDefaults();
  std::vector<std::string> assignments;
  forListingRows([&](const AnySettingRow& row, std::size_t index) {
    if (!serve.assigned[index]) return;
    const std::string note = std::visit([](const auto& typed) { return optionNote(typed); }, row);
    assignments.push_back(scdocEscaped(std::string(keyOf(row)) + " = " + tomlValueOf(row, serve)) +
                          note);
  });
  std::string sentence = "The listing starts from these settings: ";
  for (std::size_t i = 0; i < assignments.size(); ++i) {
    if (i > 0) sentence += i + 1 == assignments.size() ? " and " : ", ";
    sentence += assignments[i];
  }
  return wrapped(sentence + ".");
}

const std::map<std::string, std::function<std::string()>, std::less<>>& parts() {
  static const std::map<std::string, std::function<std::string()>, std::less<>> made = {
      {"serve-options", serveOptionsTable},
      {"page-settings", [] { return settingsTable(SettingPlace::listing, "Setting", true); }},
      {"host-settings", [] { return settingsTable(SettingPlace::host, "Host setting", false); }},
      {"conffile", conffileSettings},       {"completion", completionLists},
      {"serve-defaults", serveDefaultsSentence},
  };
  return made;
}

// The name a marking line gives, or none.
std::optional<std::string> markOf(const std::string& line) {
  const auto at = line.find(kMark);
  if (at == std::string::npos) return std::nullopt;
  const auto start = at + kMark.size();
  const auto end = line.find_first_of(" )", start);
  return line.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The file's text with every marked part made afresh; throws for a mark it does not know or
// one left open.
std::string remade(std::istream& in, const std::string& file) {
  std::string text, line;
  std::optional<std::string> open;
  while (std::getline(in, line)) {
    const auto mark = markOf(line);
    if (open && (!mark || *mark != kEnd)) continue;
    text += line + "\n";
    if (!mark) continue;
    if (*mark == kEnd) {
      open.reset();
      continue;
    }
    const auto part = parts().find(*mark);
    if (part == parts().end()) throw std::runtime_error(file + ": no part \"" + *mark + "\"");
    text += part->second();
    open = mark;
  }
  if (open) throw std::runtime_error(file + ": the part \"" + *open + "\" has no end");
  return text;
}

int run(const std::vector<std::string>& args) {
  const bool check = !args.empty() && args.front() == "--check";
  int status = 0;
  for (std::size_t i = check ? 1 : 0; i < args.size(); ++i) {
    std::ifstream in(args[i], std::ios::binary);
    if (!in) throw std::runtime_error(args[i] + ": cannot be read");
    const std::string was((std::istreambuf_iterator<char>(in)), {});
    std::istringstream lines(was);
    const std::string made = remade(lines, args[i]);
    if (made == was) continue;
    if (check) {
      std::cerr << "settings-docs: " << args[i]
                << " is not what the tables make; build/tools/settings-docs " << args[i]
                << " writes it\n";
      status = 1;
    } else {
      std::ofstream(args[i], std::ios::binary) << made;
    }
  }
  return status;
}

}  // namespace
}  // namespace quorvel

int main(int argc, char** argv) {
  try {
    return quorvel::run({argv + 1, argv + argc});
  } catch (const std::exception& error) {
    std::cerr << "settings-docs: " << error.what() << "\n";
    return 2;
  }
}
