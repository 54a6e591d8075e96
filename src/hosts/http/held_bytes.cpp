#include "hosts/http/held_bytes.h"

namespace quorvel {

namespace {

constexpr std::size_t kPagesHeldInLargest = 4;

}  // namespace

HeldBytes::HeldBytes(std::size_t largestPage) : most_(kPagesHeldInLargest * largestPage) {}

bool HeldBytes::full() const { return bytes_->load() >= most_; }

std::shared_ptr<void> HeldBytes::hold(std::size_t bytes) const {
  *bytes_ += bytes;
  return std::shared_ptr<void>(nullptr, [held = bytes_, bytes](void*) { *held -= bytes; });
}

}  // namespace quorvel
