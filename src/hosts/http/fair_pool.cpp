#include "hosts/http/fair_pool.h"

namespace quorvel {

FairPool::FairPool(int threads) {
  for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

FairPool::~FairPool() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  wake_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void FairPool::submit(const std::string& key, std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    std::deque<std::function<void()>>& jobs = queued_[key];
    if (jobs.empty()) turns_.push_back(key);
    jobs.push_back(std::move(job));
  }
  wake_.notify_one();
}

void FairPool::work() noexcept {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return closing_ || !turns_.empty(); });
      if (turns_.empty()) return;
      std::string key = std::move(turns_.front());
      turns_.pop_front();
      const auto jobs = queued_.find(key);
      job = std::move(jobs->second.front());
      jobs->second.pop_front();
      if (jobs->second.empty()) {
        queued_.erase(jobs);
      } else {
        turns_.push_back(std::move(key));  // its next job after every other key's
      }
    }
    job();
  }
}

}  // namespace quorvel
