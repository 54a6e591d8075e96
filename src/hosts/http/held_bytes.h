#pragma once

#include <atomic>
#include <cstddef>
#include <memory>

namespace quorvel {

// The bytes of the pages and downloads made and not yet sent, for all connections. Slow
// readers may keep many waiting: one is begun only while those held take less than the
// bound, so that memory stays bounded by the bound on a page, not by the number of
// connections. Safe from any thread.
class HeldBytes {
 public:
  // Four times the largest page.
  explicit HeldBytes(std::size_t largestPage);

  bool full() const;

  // The bytes count among those held until the token is dropped; a token may outlive this.
  std::shared_ptr<void> hold(std::size_t bytes) const;

 private:
  const std::size_t most_;
  std::shared_ptr<std::atomic<std::size_t>> bytes_ = std::make_shared<std::atomic<std::size_t>>(0);
};

}  // namespace quorvel
