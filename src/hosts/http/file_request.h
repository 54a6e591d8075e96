#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "hosts/http/file_conditions.h"
#include "hosts/http/h2o_api.h"

namespace quorvel {

// The headers of a request for a file that decide how it is answered, copied out of h2o's
// request: a header sent on several lines as one value, its lines joined by ", ".
class RequestedConditions {
 public:
  explicit RequestedConditions(const h2o_req_t* req);

  FileConditions conditions() const;

 private:
  // If-Match, If-None-Match, If-Modified-Since, If-Unmodified-Since, If-Range, Range.
  std::array<std::optional<std::string>, 6> values_;
  bool head_;
};

}  // namespace quorvel
