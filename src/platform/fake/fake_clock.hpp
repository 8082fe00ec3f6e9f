// The test clock: time stands still until the test calls advance(). A thread that sleeps or waits on
// a Condition through it wakes when advance() reaches its deadline (or, for a Condition, when it is
// notified), so a test checks "29 999 ms: nothing, 30 000 ms: fires" without sleeping for real.
//
// Thread rules: every member may be called from any thread. The test usually calls await_waiting()
// before advance(), so that the thread under test has computed its deadline from the current time.
#pragma once

#include <chrono>
#include <cstddef>
#include <vector>

#include "platform/clock.hpp"

namespace zt::platform::fake {

class FakeClock final : public Clock {
 public:
  // 2023-11-14 22:13:20 UTC: any fixed, plausible wall time.
  static constexpr std::int64_t kDefaultUnixMs = 1'700'000'000'000;

  explicit FakeClock(std::int64_t unix_ms = kDefaultUnixMs);

  [[nodiscard]] std::int64_t unix_ms() const override;
  [[nodiscard]] MonotonicTime now() const override;
  void sleep_for(Duration duration) override;

  // Moves both clocks forward and wakes every wait whose deadline has been reached.
  void advance(Duration step);
  // Sets the wall clock alone, as a user changing the system time would; monotonic time stays.
  void set_unix_ms(std::int64_t unix_ms);

  // Threads now blocked in a sleep or a Condition wait that has not been released yet.
  [[nodiscard]] std::size_t waiting() const;
  // Blocks (in real time, at most `real_limit`) until at least `count` threads wait; false when the
  // limit passed first, which the test reports as its failure.
  [[nodiscard]] bool await_waiting(std::size_t count,
                                   std::chrono::milliseconds real_limit = std::chrono::seconds(10)) const;

 private:
  struct Waiter {
    MonotonicTime deadline;
    bool wakes_on_notify;
    std::uint64_t seen_notifications;
  };

  void notify(std::condition_variable& cv, bool all) override;
  bool wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, MonotonicTime deadline,
                  const std::function<bool()>& done) override;

  [[nodiscard]] bool is_released(const Waiter& waiter) const;
  [[nodiscard]] std::size_t waiting_locked() const;
  void add_waiter(Waiter& waiter);
  void remove_waiter(const Waiter& waiter);

  mutable std::mutex mutex_;
  // Every fake wait sleeps on this one variable, under mutex_: advance() and every notification wake
  // them all and each checks its own deadline. Condition's own variable is not used here, which is
  // what makes a notification impossible to lose between a waiter's check and its sleep.
  std::condition_variable changed_;
  mutable std::condition_variable waiters_added_;
  MonotonicTime now_;
  std::chrono::nanoseconds wall_;
  std::uint64_t notifications_ = 0;
  std::vector<const Waiter*> waiters_;
};

}  // namespace zt::platform::fake
