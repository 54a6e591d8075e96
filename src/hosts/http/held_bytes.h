#pragma once

#include <atomic>
#include <cstddef>
#include <memory>

namespace quorvel {

// The bytes of the pages and downloads made and not yet sent, for all connections. Slow
// readers may keep many waiting: one is begun only while those held take less than the
// bound, so that memory stays bounded by the bound on a page, not by the number of
// connections. Downloads may take half of the bound and no more, so that slow readers of
// archives never leave the pages without room. Safe from any thread.
class HeldBytes {
  struct Counts {
    std::atomic<std::size_t> pages = 0;
    std::atomic<std::size_t> downloads = 0;
  };

 public:
  // Bytes counted among those held while it lives; a download's grow as it goes.
  class Hold {
   public:
    Hold(std::shared_ptr<Counts> counts, bool download, std::size_t bytes);
    ~Hold();
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    void resize(std::size_t bytes);

   private:
    std::atomic<std::size_t>& count() const;
    const std::shared_ptr<Counts> counts_;
    const bool download_;
    std::size_t bytes_;
  };

  // Four times the largest page.
  explicit HeldBytes(std::size_t largestPage);

  // No further page: the pages, and the downloads within their share, take the bound.
  bool full() const;
  // No further download: the downloads take their share.
  bool downloadsFull() const;

  // A hold may outlive this.
  std::shared_ptr<void> holdForPage(std::size_t bytes) const;
  std::shared_ptr<Hold> holdForDownload(std::size_t bytes) const;

 private:
  const std::size_t most_;
  std::shared_ptr<Counts> counts_ = std::make_shared<Counts>();
};

}  // namespace quorvel
