// A test clock. In manual mode time stands still until the test calls advance(); a thread that sleeps
// or waits on a Condition wakes when advance() reaches its deadline (or, for a Condition, when it is
// notified). In stepping mode every sleep_for moves time forward by its own length at once, so a
// single worker runs through seconds of timed steps in microseconds and every event it makes carries
// an exact time; Condition waits then only follow the time that the sleepers make.
//
// Thread rules: every member may be called from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/clock.hpp"

namespace zt::platform::fake {

class TestClock final : public Clock {
 public:
  enum class Mode : std::uint8_t { manual, stepping };
  static constexpr std::int64_t kDefaultUnixMs = 1'700'000'000'000;

  explicit TestClock(Mode mode = Mode::manual, std::int64_t unix_ms = kDefaultUnixMs);

  [[nodiscard]] std::int64_t unix_ms() const override;
  [[nodiscard]] MonotonicTime now() const override;
  void sleep_for(Duration duration) override;

  void advance(Duration step);
  // Real-time bounded wait until at least `count` threads sleep or wait and have not been released
  // by an advance or a notification yet; false when the limit passed.
  [[nodiscard]] bool await_waiting(std::size_t count,
                                   std::chrono::milliseconds real_limit = std::chrono::seconds(10)) const;
  // Time passed since the clock was made.
  [[nodiscard]] std::chrono::milliseconds elapsed() const;

 private:
  void notify(std::condition_variable& cv, bool all) override;
  bool wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, MonotonicTime deadline,
                  const std::function<bool()>& done) override;

  const Mode mode_;
  const MonotonicTime start_;
  const std::int64_t unix_start_ms_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  mutable std::condition_variable waiters_changed_;
  MonotonicTime now_;
  struct Waiter {
    MonotonicTime deadline;
    bool wakes_on_notify;
    std::uint64_t seen_notifications;
  };
  [[nodiscard]] std::size_t unreleased_locked() const;

  std::uint64_t notifications_ = 0;
  std::vector<const Waiter*> waiters_;
};

}  // namespace zt::platform::fake
