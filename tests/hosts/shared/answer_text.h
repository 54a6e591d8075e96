#pragma once

#include <string>
#include <string_view>

#include "hosts/shared/listing_service.h"

namespace quorvel::test {

// The bytes of a listing's answer, whichever holds them.
inline std::string textOf(const ListingAnswer& answer) {
  std::string text;
  for (const std::string_view piece : answer.pieces()) text += piece;
  return text;
}

}  // namespace quorvel::test
