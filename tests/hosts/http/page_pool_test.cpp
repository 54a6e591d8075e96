#include "hosts/http/page_pool.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace quorvel::test {
namespace {

// Counts the runs of lent jobs and lets the test wait for them.
struct Runs {
  std::mutex mutex;
  std::condition_variable changed;
  int count = 0;

  std::function<void()> job() {
    return [this] {
      const std::lock_guard lock(mutex);
      ++count;
      changed.notify_all();
    };
  }
  void awaitCount(int wanted) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return count == wanted; });
  }
};

// Threads are lent only while the pages asked for leave them idle, each lent job run once
// (the pool runs what was submitted before it goes).
TEST(PagePoolTest, LendsOnlyThreadsNoPageNeeds) {
  struct Case {
    int pagesWanted;
    int most;
    int lent;
  };
  for (const Case& c : {Case{0, 3, 3}, Case{1, 3, 3}, Case{2, 3, 2}, Case{3, 8, 1},
                        Case{4, 3, 0}, Case{16, 3, 0}, Case{0, 0, 0}}) {
    Runs runs;
    PagePool pool(4);
    std::vector<std::shared_ptr<void>> wanted;
    for (int i = 0; i < c.pagesWanted; ++i) wanted.push_back(pool.pageWanted());
    EXPECT_EQ(pool.lend(c.most, runs.job()), c.lent) << c.pagesWanted << " pages, " << c.most;
    runs.awaitCount(c.lent);
  }
}

// A page being made needs its thread even before it was counted as asked for.
TEST(PagePoolTest, RunningJobsKeepTheirThreads) {
  Runs runs;
  std::mutex mutex;
  std::condition_variable changed;
  bool started = false, release = false;
  PagePool pool(2);
  pool.submit([&] {
    std::unique_lock lock(mutex);
    started = true;
    changed.notify_all();
    changed.wait(lock, [&] { return release; });
  });
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return started; });
  }
  EXPECT_EQ(pool.lend(3, runs.job()), 1);
  runs.awaitCount(1);
  {
    const std::lock_guard lock(mutex);
    release = true;
  }
  changed.notify_all();
}

}  // namespace
}  // namespace quorvel::test
