#pragma once

#include <cstddef>
#include <string_view>
#include <variant>

#include "views/dav_listing.h"

namespace quorvel {

// The most a PROPFIND body may hold, how deep its elements may nest, and how many properties
// it may name: a client names a few dozen at most, and each named one is answered for every
// entry of a folder, so the bound keeps the answer in proportion to the folder.
inline constexpr std::size_t kMostDavBodyBytes = 64 << 10;
inline constexpr int kMostDavDepth = 32;
inline constexpr std::size_t kMostDavProperties = 128;
// The bytes of the named properties' names and namespaces together, which each entry's answer
// repeats: a few long names would otherwise cost megabytes for a body of kilobytes.
inline constexpr std::size_t kMostDavNamedBytes = 4096;

// The query of a PROPFIND body (an empty one asks for every property, as RFC 4918 says), or
// the status that refuses it: 413 over kMostDavBodyBytes, 400 for a body that is no
// well-formed propfind, nests deeper than kMostDavDepth, names more than kMostDavProperties
// properties or more than kMostDavNamedBytes of them, or declares a document type (no
// entity is ever expanded or fetched, so the parse costs no more than the body's bytes).
// depthOne is left to the caller.
std::variant<DavQuery, int> parsePropfind(std::string_view body);

}  // namespace quorvel
