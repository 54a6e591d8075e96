#pragma once

#include <cstddef>
#include <span>
#include <string>

// Encoders that read several bytes at a time must treat a character alike wherever it falls
// in a word: these helpers put each case at every place of a run of plain letters.
namespace quorvel::test {

// A text and what an encoding makes of it.
struct Encoded {
  std::string text, encoded;
};

// Each case after 0 to `most` letters "a" and before each of `afters`; `check` gets the whole
// text and its whole expected encoding.
template <typename Check>
void atEveryPlace(std::span<const Encoded> cases, std::span<const Encoded> afters,
                  std::size_t most, const Check& check) {
  for (const Encoded& one : cases) {
    for (std::size_t before = 0; before <= most; ++before) {
      const std::string lead(before, 'a');
      for (const Encoded& after : afters) {
        check(lead + one.text + after.text, lead + one.encoded + after.encoded);
      }
    }
  }
}

}  // namespace quorvel::test
