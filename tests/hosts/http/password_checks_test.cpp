// What holds a flood of wrong passwords: the failures counted by client address over a
// minute, and the password threads taking their work by turns of the addresses.
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "hosts/http/failed_logins.h"
#include "hosts/http/fair_pool.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using Clock = FailedLogins::Clock;

// A check that fails, as the gate makes it.
void fail(FailedLogins& logins, const std::string& address, Clock::time_point at) {
  ASSERT_EQ(logins.beginCheck(address, at), std::nullopt) << address;
  logins.checked(address, true, at);
}

TEST(FailedLogins, RefuseAnAddressUntilItsOldestFailureOfTheMinuteIsAMinuteOld) {
  FailedLogins logins(3);
  const Clock::time_point start{};
  EXPECT_EQ(logins.refusal("a", start), std::nullopt);
  fail(logins, "a", start);
  fail(logins, "a", start + 10s);
  EXPECT_EQ(logins.refusal("a", start + 10s), std::nullopt);
  fail(logins, "a", start + 20s);
  EXPECT_EQ(logins.refusal("a", start + 20s), 40s);
  EXPECT_EQ(logins.beginCheck("a", start + 20s), 40s);
  EXPECT_EQ(logins.refusal("a", start + 59500ms), 1s);  // never less than a second
  EXPECT_EQ(logins.refusal("b", start + 20s), std::nullopt);
  // The first failure is a minute old: two are left in the minute.
  EXPECT_EQ(logins.refusal("a", start + 60s), std::nullopt);
  fail(logins, "a", start + 61s);
  EXPECT_EQ(logins.refusal("a", start + 61s), 9s);
}

// Checks under way count until they tell, so that threads checking at once let no address
// past its allowance; a good password is no failure.
TEST(FailedLogins, CountChecksUnderWayUntilTheyTell) {
  FailedLogins logins(2);
  const Clock::time_point start{};
  fail(logins, "a", start);
  EXPECT_EQ(logins.beginCheck("a", start + 1s), std::nullopt);
  EXPECT_EQ(logins.beginCheck("a", start + 1s), 59s);
  logins.checked("a", false, start + 2s);
  EXPECT_EQ(logins.beginCheck("a", start + 2s), std::nullopt);
  logins.checked("a", true, start + 3s);
  EXPECT_EQ(logins.refusal("a", start + 3s), 57s);
}

TEST(FailedLogins, CountAsManyAddressesAsTheyMayAndForgetTheOldOnes) {
  FailedLogins logins(1, 2);
  const Clock::time_point start{};
  fail(logins, "a", start);
  fail(logins, "b", start);
  fail(logins, "c", start);  // no room: not counted
  EXPECT_EQ(logins.refusal("c", start), std::nullopt);
  EXPECT_EQ(logins.refusal("a", start), 60s);
  fail(logins, "c", start + 60s);  // a's and b's failures are a minute old: forgotten
  EXPECT_EQ(logins.refusal("c", start + 60s), 60s);
}

// With one thread held, the jobs queued meanwhile run by turns of their keys: the first of
// each key before the second of any.
TEST(FairPool, TakesJobsByTurnsOfTheirKeys) {
  std::vector<std::string> ran;
  std::mutex mutex;
  const auto job = [&](std::string name) {
    return [&, name] {
      const std::lock_guard lock(mutex);
      ran.push_back(name);
    };
  };
  std::promise<void> release;
  std::promise<void> holding;
  {
    FairPool pool(1);
    pool.submit("flood", [&] {
      holding.set_value();
      release.get_future().wait();
    });
    holding.get_future().wait();
    for (const char* name : {"flood 1", "flood 2", "flood 3"}) pool.submit("flood", job(name));
    pool.submit("alice", job("alice 1"));
    pool.submit("bob", job("bob 1"));
    pool.submit("alice", job("alice 2"));
    release.set_value();
  }
  EXPECT_EQ(ran, (std::vector<std::string>{"flood 1", "alice 1", "bob 1", "flood 2", "alice 2",
                                           "flood 3"}));
}

}  // namespace
}  // namespace quorvel
