/*
 * Tests sleeps and condition waits, mostly on a fake clock that moves only when told, and finally
 * on the real one. The usual pattern starts a waiter with std::async, calls await_waiting(1) until
 * it is blocked, moves the clock or changes the state, and then looks at the future. That order
 * matters: moving time before the waiter has begun would shift the deadline it computes. The
 * real-time limit only turns a hang into a failure and plays no part in the expected timings.
 */
#include "platform/clock.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "platform/fake/fake_clock.hpp"
#include "platform/linux/system_clock.hpp"

namespace zt::platform {
namespace {

using namespace std::chrono_literals;
using fake::FakeClock;

constexpr auto kRealLimit = 10s;  // only ever reached when the code under test hangs

// Polls without blocking, for showing that a waiter has not returned yet.
template <typename T>
bool is_done(std::future<T>& f) {
  return f.wait_for(0s) == std::future_status::ready;
}
// Blocks in real time, because a released thread still needs a moment to run and make its future
// ready.
template <typename T>
bool finishes(std::future<T>& f) {
  return f.wait_for(kRealLimit) == std::future_status::ready;
}

TEST(FakeClock, SleepEndsExactlyAtItsDeadline) {
  FakeClock clock;
  const MonotonicTime start = clock.now();
  const std::int64_t wall_start = clock.unix_ms();
  // The future is declared after the clock it captures, so it is destroyed first, and its
  // destructor waits for the thread while the clock still exists.
  auto slept = std::async(std::launch::async, [&] { clock.sleep_for(30s); });
  ASSERT_TRUE(clock.await_waiting(1));
  // One millisecond short of the 30 s deadline, so the sleeper must still be counted as waiting.
  clock.advance(29'999ms);
  EXPECT_EQ(clock.waiting(), 1u);
  EXPECT_FALSE(is_done(slept));
  clock.advance(1ms);
  EXPECT_TRUE(finishes(slept));
  EXPECT_EQ(clock.now() - start, 30s);
  EXPECT_EQ(clock.unix_ms() - wall_start, 30'000);
}

TEST(FakeClock, WallClockJumpsLeaveMonotonicTimeAndSleepers) {
  FakeClock clock;
  const MonotonicTime start = clock.now();
  auto slept = std::async(std::launch::async, [&] { clock.sleep_for(1s); });
  ASSERT_TRUE(clock.await_waiting(1));
  // Sets the wall clock to the Unix epoch. Monotonic time must not move, so the sleeper still
  // needs its full second.
  clock.set_unix_ms(0);
  EXPECT_EQ(clock.unix_ms(), 0);
  EXPECT_EQ(clock.now(), start);
  EXPECT_FALSE(is_done(slept));
  clock.advance(1s);
  EXPECT_TRUE(finishes(slept));
}

struct SlicedCase {
  const char* name;
  Duration slice;
};
// Lets GoogleTest show the case's name instead of its raw bytes when a test fails.
void PrintTo(const SlicedCase& c, std::ostream* out) {
  *out << c.name;
}

class SleepUnlessStopped : public testing::TestWithParam<SlicedCase> {};

TEST_P(SleepUnlessStopped, RunsTheWholeTimeWhileCurrent) {
  FakeClock clock;
  Generation generation;
  const std::uint64_t started = generation.current();
  auto slept = std::async(std::launch::async, [&] {
    return clock.sleep_unless_stopped(30s, generation, started, GetParam().slice);
  });
  ASSERT_TRUE(clock.await_waiting(1));
  clock.advance(29'999ms);
  // The big advance ends the first slice. The loop then finds 1 ms left and sleeps min(1 ms,
  // slice), so the test waits for that second sleep before going on.
  ASSERT_TRUE(clock.await_waiting(1));
  EXPECT_FALSE(is_done(slept));
  clock.advance(1ms);
  ASSERT_TRUE(finishes(slept));
  EXPECT_TRUE(slept.get());
}

TEST_P(SleepUnlessStopped, AStopEndsItWithinOneSlice) {
  FakeClock clock;
  Generation generation;
  const std::uint64_t started = generation.current();
  const Duration slice = GetParam().slice;
  auto slept = std::async(std::launch::async,
                          [&] { return clock.sleep_unless_stopped(30s, generation, started, slice); });
  ASSERT_TRUE(clock.await_waiting(1));
  clock.advance(slice);  // one slice done, the next begun
  ASSERT_TRUE(clock.await_waiting(1));
  // The bump alone wakes nobody; the sleeper sees it only at its next check, when the current
  // slice ends.
  generation.bump();
  // With a 15 ms slice, the second sleep runs from 15 to 30 ms: at 29 ms it is still blocked, and
  // at 30 ms it wakes, finds the generation changed and returns false.
  clock.advance(slice - 1ms);
  EXPECT_FALSE(is_done(slept));
  clock.advance(1ms);
  ASSERT_TRUE(finishes(slept));
  EXPECT_FALSE(slept.get());
}

INSTANTIATE_TEST_SUITE_P(Slices, SleepUnlessStopped,
                         testing::Values(SlicedCase{"stop_slice", kStopSlice},
                                         SlicedCase{"connection_loop", 100ms}),
                         [](const auto& test_info) { return std::string(test_info.param.name); });

TEST(SleepUnlessStoppedAtOnce, ZeroTimeOrAnOldGenerationNeverSleeps) {
  FakeClock clock;  // nothing advances it: any sleep here would hang the test
  Generation generation;
  EXPECT_TRUE(clock.sleep_unless_stopped(0ms, generation, generation.current()));
  const std::uint64_t old = generation.current();
  generation.bump();
  // No time is left and the generation is old: the answer is false because the generation is
  // checked first.
  EXPECT_FALSE(clock.sleep_unless_stopped(0ms, generation, old));
  EXPECT_FALSE(clock.sleep_unless_stopped(30s, generation, old));
}

TEST(FakeCondition, NotifyEndsTheWaitBeforeItsDeadline) {
  FakeClock clock;
  Condition condition(clock);
  std::mutex mutex;
  bool has_work = false;
  auto waited = std::async(std::launch::async, [&] {
    std::unique_lock lock(mutex);
    return condition.wait_for(lock, 100ms, [&] { return has_work; });
  });
  ASSERT_TRUE(clock.await_waiting(1));
  {
    // The flag changes under the mutex the waiter holds while testing it, so the change cannot
    // fall between its test and its sleep.
    std::lock_guard guard(mutex);
    has_work = true;
  }
  condition.notify_one();
  ASSERT_TRUE(finishes(waited));
  // True means the predicate ended the wait; the clock never moved, so the deadline cannot have.
  EXPECT_TRUE(waited.get());
}

TEST(FakeCondition, TimesOutOnlyWhenTheClockReachesTheDeadline) {
  FakeClock clock;
  Condition condition(clock);
  std::mutex mutex;
  auto waited = std::async(std::launch::async, [&] {
    std::unique_lock lock(mutex);
    return condition.wait_for(lock, 100ms, [] { return false; });
  });
  ASSERT_TRUE(clock.await_waiting(1));
  clock.advance(99ms);
  // At 99 ms the waiter wakes, finds its predicate false and must block again with the same
  // deadline, not a new 100 ms.
  condition.notify_all();  // a wake-up without the state changing is not the end
  ASSERT_TRUE(clock.await_waiting(1));
  EXPECT_FALSE(is_done(waited));
  clock.advance(1ms);
  ASSERT_TRUE(finishes(waited));
  EXPECT_FALSE(waited.get());
}

TEST(FakeCondition, AWaitWithoutDeadlineIgnoresTime) {
  FakeClock clock;
  Condition condition(clock);
  std::mutex mutex;
  bool has_work = false;
  auto waited = std::async(std::launch::async, [&] {
    std::unique_lock lock(mutex);
    condition.wait(lock, [&] { return has_work; });
  });
  ASSERT_TRUE(clock.await_waiting(1));
  // A year passes, yet max() stands for no deadline, so only the notification below may end the
  // wait.
  clock.advance(std::chrono::hours(24 * 365));
  ASSERT_TRUE(clock.await_waiting(1));
  EXPECT_FALSE(is_done(waited));
  {
    std::lock_guard guard(mutex);
    has_work = true;
  }
  condition.notify_all();
  EXPECT_TRUE(finishes(waited));
}

// A notification lost between a waiter's check and its sleep would hang one of these hand-overs.
TEST(FakeCondition, NoNotificationIsLostBetweenCheckAndSleep) {
  FakeClock clock;
  Condition condition(clock);
  std::mutex mutex;
  int turn = 0;
  // Two threads take turns 2000 times each, which gives a lost wake-up many chances to appear.
  constexpr int kRounds = 2000;
  auto ping = std::async(std::launch::async, [&] {
    for (int i = 0; i < kRounds; ++i) {
      std::unique_lock lock(mutex);
      // This thread moves only on even turns and the other only on odd ones, so each increment
      // enables the other thread alone.
      condition.wait(lock, [&] { return turn % 2 == 0; });
      ++turn;
      lock.unlock();
      condition.notify_all();
    }
  });
  auto pong = std::async(std::launch::async, [&] {
    for (int i = 0; i < kRounds; ++i) {
      std::unique_lock lock(mutex);
      condition.wait(lock, [&] { return turn % 2 == 1; });
      ++turn;
      lock.unlock();
      condition.notify_all();
    }
  });
  EXPECT_TRUE(finishes(ping));
  EXPECT_TRUE(finishes(pong));
  // Strict alternation adds one per round and thread: 2 * 2000 = 4000.
  EXPECT_EQ(turn, 2 * kRounds);
}

TEST(SystemClock, WaitsRunOnRealTime) {
  SystemClock clock;
  const auto wall =
      std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
  // A full second of tolerance allows for a delay between the two readings of the wall clock.
  EXPECT_LE(std::abs(clock.unix_ms() - wall.count()), 1000);

  const MonotonicTime start = clock.now();
  clock.sleep_for(5ms);
  EXPECT_GE(clock.now() - start, 5ms);

  Condition condition(clock);
  std::mutex mutex;
  bool has_work = false;
  {
    std::unique_lock lock(mutex);
    const MonotonicTime before = clock.now();
    // Nobody sets has_work yet, so this wait can end only by its time-out, and not before 20 ms
    // have passed.
    EXPECT_FALSE(condition.wait_for(lock, 20ms, [&] { return has_work; }));
    EXPECT_GE(clock.now() - before, 20ms);
  }
  // The producer may run before or after the wait below begins. Both orders work, because the
  // predicate is tested before blocking.
  std::thread producer([&] {
    {
      std::lock_guard guard(mutex);
      has_work = true;
    }
    condition.notify_one();
  });
  {
    std::unique_lock lock(mutex);
    EXPECT_TRUE(condition.wait_for(lock, kRealLimit, [&] { return has_work; }));
  }
  producer.join();
}

}  // namespace
}  // namespace zt::platform
