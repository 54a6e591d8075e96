#include "hosts/http/held_bytes.h"

#include <algorithm>
#include <utility>

namespace quorvel {

namespace {

constexpr std::size_t kPagesHeldInLargest = 4;

}  // namespace

HeldBytes::Hold::Hold(std::shared_ptr<Counts> counts, bool download, std::size_t bytes)
    : counts_(std::move(counts)), download_(download), bytes_(bytes) {
  count() += bytes_;
}

HeldBytes::Hold::~Hold() { count() -= bytes_; }

void HeldBytes::Hold::resize(std::size_t bytes) {
  count() += bytes;
  count() -= std::exchange(bytes_, bytes);
}

std::atomic<std::size_t>& HeldBytes::Hold::count() const {
  return download_ ? counts_->downloads : counts_->pages;
}

HeldBytes::HeldBytes(std::size_t largestPage) : most_(kPagesHeldInLargest * largestPage) {}

bool HeldBytes::full() const {
  return counts_->pages.load() + std::min(counts_->downloads.load(), most_ / 2) >= most_;
}

bool HeldBytes::downloadsFull() const { return counts_->downloads.load() >= most_ / 2; }

std::shared_ptr<void> HeldBytes::holdForPage(std::size_t bytes) const {
  return std::make_shared<Hold>(counts_, false, bytes);
}

std::shared_ptr<HeldBytes::Hold> HeldBytes::holdForDownload(std::size_t bytes) const {
  return std::make_shared<Hold>(counts_, true, bytes);
}

}  // namespace quorvel
