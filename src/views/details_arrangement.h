#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/values.h"
#include "port/file_system.h"

namespace quorvel {

// The column the details view is sorted by.
enum class SortKey { name, size, time, type };

// How the details view arranges the entries the listing shows: the order and the filter read
// from its address.
struct Arrangement {
  SortKey key = SortKey::name;
  bool descending = false;
  std::string filter;  // the names kept hold this text, letter case aside; "" keeps all
};

// The query values an arrangement is read from: sort=name|size|time|type and
// order=asc|desc, or C=N|S|M|D and O=A|D (which may come as one value, "N;O=D"), and q.
struct ArrangementQuery {
  Value sort, order, column, columnOrder, filter;
};

// sort and order win over C and O; a value neither form knows leaves the default (name,
// ascending), as a mistyped address still shows the folder.
Arrangement readArrangement(const ArrangementQuery& query);

// The query text of the arrangement in the first address form ("&sort=size&order=desc"),
// "" for the default order; the filter is not carried.
std::string orderQuery(SortKey key, bool descending);
std::string_view sortKeyName(SortKey key);

// The entries whose names hold the filter, ASCII letters folded (the page's script folds
// alike), in the arrangement's order. Ties go by the name order, and
// descending reverses the whole order; folders stay before files either way.
std::vector<const FolderEntry*> arrangedFolders(const std::vector<const FolderEntry*>& folders,
                                                const Arrangement& arrangement);
std::vector<const FileEntry*> arrangedFiles(const std::vector<const FileEntry*>& files,
                                            const Arrangement& arrangement);

}  // namespace quorvel
