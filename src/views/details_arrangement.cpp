// The details view's sorting and filter, read from either address form. Name order is the
// listing's own (listedBefore); the other columns fall back on it, so no two entries tie.
#include "views/details_arrangement.h"

#include <algorithm>
#include <array>
#include <utility>

#include "component/name_order.h"
#include "core/text.h"

namespace quorvel {
namespace {

constexpr std::array<std::pair<std::string_view, SortKey>, 4> kSortNames = {
    {{"name", SortKey::name}, {"size", SortKey::size}, {"time", SortKey::time},
     {"type", SortKey::type}}};
constexpr std::array<std::pair<std::string_view, SortKey>, 4> kColumnLetters = {
    {{"N", SortKey::name}, {"S", SortKey::size}, {"M", SortKey::time}, {"D", SortKey::type}}};

template <std::size_t N>
std::optional<SortKey> lookUp(const std::array<std::pair<std::string_view, SortKey>, N>& table,
                              std::string_view text) {
  for (const auto& [name, key] : table) {
    if (name == text) return key;
  }
  return std::nullopt;
}

std::optional<bool> descendingOf(std::string_view text, std::string_view ascending,
                                 std::string_view descending) {
  if (text == ascending) return false;
  if (text == descending) return true;
  return std::nullopt;
}

void readFirstForm(const ArrangementQuery& query, Arrangement& out) {
  if (const auto key = lookUp(kSortNames, text(query.sort))) out.key = *key;
  if (const auto down = descendingOf(text(query.order), "asc", "desc")) out.descending = *down;
}

// "C=N;O=D" arrives as C's value "N;O=D" where ";" does not part values.
void readSecondForm(const ArrangementQuery& query, Arrangement& out) {
  std::string_view column = *query.column;
  std::string columnOrder = text(query.columnOrder);
  if (const auto at = column.find(";O="); at != std::string_view::npos) {
    columnOrder = column.substr(at + 3);
    column = column.substr(0, at);
  }
  if (const auto key = lookUp(kColumnLetters, column)) out.key = *key;
  if (const auto down = descendingOf(columnOrder, "A", "D")) out.descending = *down;
}

template <typename Entry, typename Before>
std::vector<const Entry*> arranged(const std::vector<const Entry*>& entries,
                                   const Arrangement& arrangement, Before before) {
  const std::string filter = lowerAscii(arrangement.filter);
  std::vector<const Entry*> kept;
  kept.reserve(entries.size());
  for (const Entry* entry : entries) {
    if (filter.empty() || lowerAscii(entry->name).find(filter) != std::string::npos) {
      kept.push_back(entry);
    }
  }
  auto order = [&](const Entry* a, const Entry* b) {
    if (const auto first = before(*a, *b)) return *first;
    return listedBefore(a->name, b->name);
  };
  if (arrangement.descending) {
    std::sort(kept.begin(), kept.end(), [&](const Entry* a, const Entry* b) { return order(b, a); });
  } else {
    std::sort(kept.begin(), kept.end(), order);
  }
  return kept;
}

// Whether a goes before b by the value, or nothing when the values tie.
template <typename T>
std::optional<bool> byValue(const std::optional<T>& a, const std::optional<T>& b) {
  if (a == b) return std::nullopt;
  return a < b;  // no value goes first
}

}  // namespace

Arrangement readArrangement(const ArrangementQuery& query) {
  Arrangement out;
  if (query.sort || query.order) {
    readFirstForm(query, out);
  } else if (query.column) {
    readSecondForm(query, out);
  }
  out.filter = text(query.filter);
  return out;
}

std::string_view sortKeyName(SortKey key) {
  for (const auto& [name, each] : kSortNames) {
    if (each == key) return name;
  }
  return "name";
}

std::string orderQuery(SortKey key, bool descending) {
  if (key == SortKey::name && !descending) return "";
  return "&sort=" + std::string(sortKeyName(key)) + "&order=" + (descending ? "desc" : "asc");
}

std::vector<const FolderEntry*> arrangedFolders(const std::vector<const FolderEntry*>& folders,
                                                const Arrangement& arrangement) {
  return arranged(folders, arrangement,
                  [&](const FolderEntry& a, const FolderEntry& b) -> std::optional<bool> {
                    if (arrangement.key != SortKey::time) return std::nullopt;
                    return byValue(a.dateLastModified, b.dateLastModified);
                  });
}

std::vector<const FileEntry*> arrangedFiles(const std::vector<const FileEntry*>& files,
                                            const Arrangement& arrangement) {
  return arranged(files, arrangement,
                  [&](const FileEntry& a, const FileEntry& b) -> std::optional<bool> {
                    switch (arrangement.key) {
                      case SortKey::size: return byValue(a.size, b.size);
                      case SortKey::time: return byValue(a.dateLastModified, b.dateLastModified);
                      case SortKey::type:
                        if (a.type == b.type) return std::nullopt;
                        return listedBefore(a.type, b.type);
                      case SortKey::name: break;
                    }
                    return std::nullopt;
                  });
}

}  // namespace quorvel
