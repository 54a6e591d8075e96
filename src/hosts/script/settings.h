#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "component/list.h"
#include "component/settings.h"
#include "hosts/shared/page_run.h"

namespace quorvel {

// The largest and smallest bound on a page that a host takes.
inline constexpr std::size_t kLeastMaxPageBytes = 1024;
inline constexpr std::size_t kMostMaxPageBytes = std::size_t{1} << 40;

// The settings a page script gives, resolved when it is loaded: what a request reads. Each
// member starts as the value in force when nothing assigns it (quorvel-cgi's default, the
// component's own); assigned tells which were assigned, since only those reach the
// component's setters ("" assigned to PageTitle is not an unassigned PageTitle).
struct Settings {
  // The listing's, at the top of the page script, as the component holds them.
  ListSettings listing;
  // The host's, in the [host] table.
  std::size_t maxPageBytes = kDefaultMostPageBytes;
  bool jsonListing = false;    // answer "format=json" with the JSON listing
  bool followSymlinks = true;  // false lists and follows no link
  // Seconds a listing may be used without revalidation (Cache-Control: max-age); 0 keeps
  // no-cache.
  std::uint32_t pageMaxAge = 0;
  bool sandboxFiles = true;    // quorvel serve sends a mount's files sandboxed

  std::bitset<32> assigned;  // by row of settingRows()
};

// Where a row's key stands in a page script.
enum class SettingPlace { listing, host };

// Where a row's value lives in Settings: a field of the listing's, whose key stands at the top
// of a page script, or one of the host's, in its [host] table.
template <typename T>
class SettingField {
 public:
  constexpr SettingField(T ListSettings::*listing) : listing_(listing) {}
  constexpr SettingField(T Settings::*host) : host_(host) {}

  SettingPlace place() const { return listing_ ? SettingPlace::listing : SettingPlace::host; }
  // The field in settings, a Settings or a const Settings.
  template <typename AnySettings>
  auto& of(AnySettings& settings) const {
    return listing_ ? settings.listing.*listing_ : settings.*host_;
  }

 private:
  T ListSettings::*listing_ = nullptr;
  T Settings::*host_ = nullptr;
};

// When a `quorvel serve` option that assigns a setting takes effect: as the default that a
// page script may change, or over the page script.
enum class OptionStage { beforeScript, afterScript };

// A command-line option as its documents show it.
struct OptionText {
  std::string_view name;                   // "--port"
  std::string_view value;                  // what it takes, "N"; empty for a flag
  std::string_view usage;                  // the text of --help, in the lines --help shows
  std::string_view shownDefault, meaning;  // the README's table of options
};

// A command-line option of `quorvel serve` that assigns a row's setting: a flag assigns the
// opposite of the row's serve default, an option with a value assigns the value.
struct SettingOption {
  const OptionText* text;
  OptionStage stage;
};

// One setting: its key and type, the field it fills (which says where it is read), the
// component's setter (listing settings only), the value `quorvel serve` starts from (none:
// quorvel-cgi's, which is the field's initial value), its `quorvel serve` option and what it
// does.
template <typename T>
struct SettingRow {
  std::string_view key;
  SettingField<T> field;
  void (List::*setter)(T);
  std::optional<T> serveDefault;
  std::optional<SettingOption> option;
  std::string_view defaultNote;  // what quorvel-cgi's default means, if more than its value
  std::string_view help;
};

using AnySettingRow = std::variant<SettingRow<std::string>, SettingRow<bool>,
                                   SettingRow<std::int16_t>, SettingRow<std::size_t>,
                                   SettingRow<std::uint32_t>>;

// Every setting a page script takes, listing settings in the component's order, then the
// host's.
std::span<const AnySettingRow> settingRows();

// The row of key at place, or none.
const AnySettingRow* findSettingRow(SettingPlace place, std::string_view key);

std::string_view keyOf(const AnySettingRow& row);
SettingPlace placeOf(const AnySettingRow& row);

// The settings `quorvel serve` starts from: each row's serve default, assigned.
Settings serveDefaults();

// Assigns to settings what from assigns, row by row, where choose says so.
template <typename Choose>
void overlay(Settings& settings, const Settings& from, Choose choose) {
  const auto rows = settingRows();
  for (std::size_t index = 0; index < rows.size(); ++index) {
    if (!from.assigned[index] || !choose(rows[index])) continue;
    std::visit([&](const auto& row) { row.field.of(settings) = row.field.of(from); }, rows[index]);
    settings.assigned[index] = true;
  }
}

// A value as a page script spells it: a TOML basic string, true or false, a decimal integer.
std::string tomlValue(std::string_view text);
std::string tomlValue(bool flag);
template <typename Integer>
  requires std::is_integral_v<Integer>
std::string tomlValue(Integer number) {
  return std::to_string(number);
}

// The value a row gives its field in settings, as a page script spells it.
std::string tomlValueOf(const AnySettingRow& row, const Settings& settings);

// The type of a row as the documents name it: string, boolean or integer.
std::string_view typeNameOf(const AnySettingRow& row);

// Assigns the listing settings that settings assigns through the component's setters.
void applySettings(const Settings& settings, List& list);

// The integers a row of type T takes: the listing's are 16-bit, a std::size_t is a bound on a
// page's bytes.
template <typename T>
struct SettingBounds {
  static constexpr std::int64_t least = std::numeric_limits<T>::min();
  static constexpr std::int64_t most = std::numeric_limits<T>::max();
};
template <>
struct SettingBounds<std::size_t> {
  static constexpr std::int64_t least = kLeastMaxPageBytes;
  static constexpr std::int64_t most = kMostMaxPageBytes;
};

}  // namespace quorvel
