#pragma once

#include <string>
#include <string_view>

namespace quorvel::fuzz {

// What is wrong with the markup of a page as a host sends it (ISO-8859-1 bytes), or "" when
// nothing is: every element closed in order inside one root, attribute values quoted, no raw
// "<" and no stray "&" in text or values, no character that XML forbids. The DOCTYPE and
// comments (the style block's "<!--") are skipped. A page cut short by an error
// (complete = false) may leave elements open.
std::string markupFault(std::string_view page, bool complete);

// Stops the run with a report that libFuzzer keeps beside the input.
[[noreturn]] void fail(std::string_view what, std::string_view detail);

}  // namespace quorvel::fuzz
