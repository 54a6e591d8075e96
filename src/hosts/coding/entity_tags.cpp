#include "hosts/coding/entity_tags.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>

#include "core/errors.h"
#include "core/text.h"
#include "hosts/coding/http_lists.h"

namespace quorvel {
namespace {

bool isTagCharacter(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte == 0x21 || (byte >= 0x23 && byte != 0x7F);
}

struct EntityTag {
  bool weak = false;
  std::string_view opaque;  // with its quotes
};

// Takes an entity tag from the front of text.
std::optional<EntityTag> takeEntityTag(std::string_view& text) {
  EntityTag tag{text.starts_with("W/"), {}};
  std::string_view rest = text.substr(tag.weak ? 2 : 0);
  if (!rest.starts_with('"')) return std::nullopt;
  const std::size_t close =
      std::find_if_not(rest.begin() + 1, rest.end(), isTagCharacter) - rest.begin();
  if (close == rest.size() || rest[close] != '"') return std::nullopt;
  tag.opaque = rest.substr(0, close + 1);
  text = rest.substr(close + 1);
  return tag;
}

struct DigestFailed : Error {
  using Error::Error;
};

std::string hex(std::span<const unsigned char> bytes) {
  constexpr std::string_view kDigits = "0123456789abcdef";
  std::string text;
  for (const unsigned char byte : bytes) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0xf];
  }
  return text;
}

}  // namespace

std::string contentDigest(std::span<const std::string_view> pieces) {
  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                        &EVP_MD_CTX_free);
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  bool done = context && EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) == 1;
  for (const std::string_view piece : pieces) {
    done = done && EVP_DigestUpdate(context.get(), piece.data(), piece.size()) == 1;
  }
  done = done && EVP_DigestFinal_ex(context.get(), digest.data(), nullptr) == 1;
  if (!done) throw DigestFailed("OpenSSL could not hash a page");
  return hex(std::span(digest).first(16));
}

bool tagListMatches(std::string_view list, std::string_view current, Comparison comparison) {
  if (trimmedBlanks(list) == "*") return true;
  bool matched = false;
  bool wellFormed = eachListElement(list, [&](std::string_view& rest) {
    auto tag = takeEntityTag(rest);
    if (!tag) return false;
    matched = matched || ((!tag->weak || comparison == Comparison::weak) && tag->opaque == current);
    return true;
  });
  return wellFormed && matched;
}

std::string entityTag(std::string_view digest, Coding coding) {
  if (coding == Coding::identity) return "\"" + std::string(digest) + "\"";
  const std::string_view parts[] = {digest, codingIdentity(coding)};
  return "\"" + contentDigest(parts) + "\"";
}

}  // namespace quorvel
