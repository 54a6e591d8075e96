#pragma once

#include <cstddef>
#include <string_view>
#include <variant>

#include "views/dav_listing.h"

namespace quorvel {

// The most a PROPFIND body may hold, and how deep its elements may nest: a client names a few
// dozen properties at most.
inline constexpr std::size_t kMostDavBodyBytes = 64 << 10;
inline constexpr int kMostDavDepth = 32;

// The query of a PROPFIND body (an empty one asks for every property, as RFC 4918 says), or
// the status that refuses it: 413 over kMostDavBodyBytes, 400 for a body that is no
// well-formed propfind, nests deeper than kMostDavDepth, or declares a document type (no
// entity is ever expanded or fetched, so the parse costs no more than the body's bytes).
// depthOne is left to the caller.
std::variant<DavQuery, int> parsePropfind(std::string_view body);

}  // namespace quorvel
