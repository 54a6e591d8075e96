#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace quorvel {

// A few threads that take their jobs by turns of the jobs' keys (a client's address): the many
// jobs of one key wait behind each other, never in front of another key's, so one client's
// flood holds up no other client by more than a job a thread.
class FairPool {
 public:
  explicit FairPool(int threads);
  ~FairPool();  // runs the jobs already submitted, then joins the threads
  FairPool(const FairPool&) = delete;
  FairPool& operator=(const FairPool&) = delete;

  // The job must catch what it throws. Throws std::bad_alloc when it cannot be queued.
  void submit(const std::string& key, std::function<void()> job);

  // The jobs of one key, as handOver submits them.
  struct Lane {
    FairPool& pool;
    std::string key;
    void submit(std::function<void()> job) { pool.submit(key, std::move(job)); }
  };

 private:
  void work() noexcept;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::unordered_map<std::string, std::deque<std::function<void()>>> queued_;
  std::deque<std::string> turns_;  // each key with a job queued, once, in its turn
  bool closing_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace quorvel
