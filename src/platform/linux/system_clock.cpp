/*
 * Answers wall time from system_clock, and measures sleeps and deadlines on steady_clock, which
 * setting the wall clock does not move.
 */
#include "platform/linux/system_clock.hpp"

#include <thread>

namespace zt::platform {

std::int64_t SystemClock::unix_ms() const {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  // Floor rounds towards the past even before 1970: -0.5 ms gives -1, where a truncating cast
  // gives 0.
  return std::chrono::floor<std::chrono::milliseconds>(since_epoch).count();
}

MonotonicTime SystemClock::now() const {
  return std::chrono::steady_clock::now();
}

void SystemClock::sleep_for(Duration duration) {
  if (duration > Duration::zero()) std::this_thread::sleep_for(duration);
}

void SystemClock::notify(std::condition_variable& cv, bool all) {
  if (all) {
    cv.notify_all();
  } else {
    cv.notify_one();
  }
}

bool SystemClock::wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                             MonotonicTime deadline, const std::function<bool()>& done) {
  // A far deadline turned into an absolute CLOCK_MONOTONIC time would overflow: wait without one.
  if (deadline == MonotonicTime::max()) {
    cv.wait(lock, done);
    return true;
  }
  // The result is what done() returns at the end, so false means the deadline passed with the
  // condition still unmet.
  return cv.wait_until(lock, deadline, done);
}

}  // namespace zt::platform
