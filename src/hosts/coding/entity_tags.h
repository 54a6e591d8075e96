#pragma once

#include <span>
#include <string>
#include <string_view>

#include "hosts/coding/content_coding.h"

namespace quorvel {

enum class Comparison { strong, weak };

// Whether "*" or a tag of an If-Match or If-None-Match list matches the current strong tag
// (with its quotes), by the comparison RFC 9110 gives each. A malformed list matches nothing:
// for If-None-Match the representation is sent, for If-Match the request fails, both the safe
// way.
bool tagListMatches(std::string_view list, std::string_view current, Comparison comparison);

// What names these bytes among all others: the first 128 bits of their SHA-256, in hex. Two
// instances that make the same bytes give the same digest, so a cache in front of several
// revalidates with any of them.
std::string contentDigest(std::span<const std::string_view> pieces);

// The strong entity tag of a representation, with its quotes: from the digest of its original
// bytes and what makes its bytes of them (the coding, its library's version and level), so
// distinct for every coding of the same bytes.
std::string entityTag(std::string_view digest, Coding coding);

}  // namespace quorvel
