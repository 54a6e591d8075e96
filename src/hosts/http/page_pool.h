#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "hosts/posix/spare_threads.h"

namespace quorvel {

// The threads that make listing pages, so that a slow page never holds up an event loop.
// Jobs run in the order submitted, each on whichever thread is free; a thread with no page
// to make may be lent to the folder read of one that is being made.
class PagePool final : public SpareThreads {
 public:
  explicit PagePool(int threads);
  ~PagePool() override;  // runs the jobs already submitted, then joins the threads
  PagePool(const PagePool&) = delete;
  PagePool& operator=(const PagePool&) = delete;

  // The job must catch what it throws. Throws std::bad_alloc when it cannot be queued.
  void submit(std::function<void()> job);

  // A page asked for, until the token is dropped once the page has gone out: the pages
  // asked for, made or still in the event loops, are the work the threads have to expect.
  std::shared_ptr<void> pageWanted();

  // Only threads that neither a job, running or waiting, nor a page asked for needs; the lent
  // job goes first.
  int lend(int most, const std::function<void()>& job) override;

 private:
  void work() noexcept;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  int running_ = 0;  // jobs being run
  std::shared_ptr<std::atomic<int>> wanted_ = std::make_shared<std::atomic<int>>(0);
  bool closing_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace quorvel
