// The one source of "now" and of every wait in the program.
//
// Wall time is for what is shown and stored (Unix milliseconds; it may jump when the user sets the
// clock); monotonic time is for intervals and deadlines. Every sleep and every timed wait on a
// condition goes through a Clock, so a test's fake clock decides when they end.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "core/generation.hpp"

namespace zt::platform {

using Duration = std::chrono::steady_clock::duration;
using MonotonicTime = std::chrono::steady_clock::time_point;

// The longest slice of a wait that a stop must cut short (connection loops pass 100 ms).
inline constexpr Duration kStopSlice = std::chrono::milliseconds(15);

class Condition;

// Thread rules: every member may be called from any thread at any time.
class Clock {
 public:
  virtual ~Clock() = default;

  // Milliseconds since 1970-01-01 UTC (negative for a clock set before it).
  [[nodiscard]] virtual std::int64_t unix_ms() const = 0;
  [[nodiscard]] virtual MonotonicTime now() const = 0;

  // Blocks the calling thread for `duration`; zero or less returns at once.
  virtual void sleep_for(Duration duration) = 0;

  // Sleeps `duration` in slices of at most `slice`, checking the generation before every slice and
  // once more at the end. True when the whole time passed with `started` still current, false as soon
  // as the generation moved on. A duration of zero or less answers at once.
  bool sleep_unless_stopped(Duration duration, const Generation& generation, std::uint64_t started,
                            Duration slice = kStopSlice);

 private:
  friend class Condition;
  // The two halves of Condition. `done` is evaluated with `lock` held; waits end when it holds
  // (true) or when `deadline` passes without it (false). MonotonicTime::max() means no deadline.
  virtual void notify(std::condition_variable& cv, bool all) = 0;
  virtual bool wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                          MonotonicTime deadline, const std::function<bool()>& done) = 0;
};

// A condition variable whose time-outs run on a Clock: the way a thread waits for "work or a
// time-out" so that a fake clock's advance() ends the wait. Use it like std::condition_variable with
// a predicate: change the state under the mutex, then notify. The clock must outlive the condition.
class Condition {
 public:
  explicit Condition(Clock& clock) : clock_(clock) {}
  Condition(const Condition&) = delete;
  Condition& operator=(const Condition&) = delete;

  void notify_one() { clock_.notify(cv_, false); }
  void notify_all() { clock_.notify(cv_, true); }

  // Returns done(): true when it came true, false when the deadline passed first.
  bool wait_until(std::unique_lock<std::mutex>& lock, MonotonicTime deadline,
                  const std::function<bool()>& done) {
    return clock_.wait_until(cv_, lock, deadline, done);
  }
  bool wait_for(std::unique_lock<std::mutex>& lock, Duration timeout, const std::function<bool()>& done);
  void wait(std::unique_lock<std::mutex>& lock, const std::function<bool()>& done) {
    clock_.wait_until(cv_, lock, MonotonicTime::max(), done);
  }

 private:
  Clock& clock_;
  std::condition_variable cv_;
};

}  // namespace zt::platform
