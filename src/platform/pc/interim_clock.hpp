// The program's clock, as the effects engine and the PC layer use it: monotonic time for intervals
// and deadlines, wall time for seeds and stamps, and every sleep and timed wait. A test clock decides
// when they end.
//
// This is a stand-in with the shape of the shared platform clock; it goes away when that clock is in
// the tree, and nothing outside these names is used.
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

// The longest slice of a wait that a stop must cut short.
inline constexpr Duration kStopSlice = std::chrono::milliseconds(15);

class Condition;

// Thread rules: every member may be called from any thread at any time.
class Clock {
 public:
  virtual ~Clock() = default;

  [[nodiscard]] virtual std::int64_t unix_ms() const = 0;
  [[nodiscard]] virtual MonotonicTime now() const = 0;
  virtual void sleep_for(Duration duration) = 0;

  // Sleeps `duration` in slices of at most `slice`, checking the generation before every slice and
  // once more at the end. True when the whole time passed with `started` still current.
  bool sleep_unless_stopped(Duration duration, const Generation& generation, std::uint64_t started,
                            Duration slice = kStopSlice);

 private:
  friend class Condition;
  virtual void notify(std::condition_variable& cv, bool all) = 0;
  virtual bool wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                          MonotonicTime deadline, const std::function<bool()>& done) = 0;
};

// A condition variable whose time-outs run on a Clock.
class Condition {
 public:
  explicit Condition(Clock& clock) : clock_(clock) {}
  Condition(const Condition&) = delete;
  Condition& operator=(const Condition&) = delete;

  void notify_one() { clock_.notify(cv_, false); }
  void notify_all() { clock_.notify(cv_, true); }
  bool wait_until(std::unique_lock<std::mutex>& lock, MonotonicTime deadline,
                  const std::function<bool()>& done) {
    return clock_.wait_until(cv_, lock, deadline, done);
  }
  bool wait_for(std::unique_lock<std::mutex>& lock, Duration timeout, const std::function<bool()>& done) {
    return wait_until(lock, clock_.now() + timeout, done);
  }
  void wait(std::unique_lock<std::mutex>& lock, const std::function<bool()>& done) {
    clock_.wait_until(cv_, lock, MonotonicTime::max(), done);
  }

 private:
  Clock& clock_;
  std::condition_variable cv_;
};

}  // namespace zt::platform
