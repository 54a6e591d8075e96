#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// The content codings a listing is sent in.
enum class Coding { identity, gzip, br };
inline constexpr Coding kCodings[] = {Coding::identity, Coding::gzip, Coding::br};

// Its name in Content-Encoding; empty for identity, which is sent without one.
std::string_view codingName(Coding coding);

// What makes the coding's bytes, for its entity tag: its name, library version and level.
const std::string& codingIdentity(Coding coding);

// The coding of Accept-Encoding that the client weighs highest, br before gzip before identity
// on a tie; "*" stands for those it does not name, q=0 refuses. No header, a malformed one,
// or one that refuses every coding (identity too) gives identity: the page is still sent.
Coding chooseCoding(const std::optional<std::string>& acceptEncoding);

// The bytes in the coding, in pieces of about 64 KiB; identity gives them as they are.
std::vector<std::string> encoded(std::span<const std::string_view> pieces, Coding coding);

}  // namespace quorvel
