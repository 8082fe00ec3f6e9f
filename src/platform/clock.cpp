/*
 * Builds the sliced, stoppable sleep and the relative condition wait on the clock's virtual
 * operations, so both follow whichever clock is used.
 */
#include "platform/clock.hpp"

#include <algorithm>
#include <cassert>

namespace zt::platform {

bool Clock::sleep_unless_stopped(Duration duration, const Generation& generation, std::uint64_t started,
                                 Duration slice) {
  assert(slice > Duration::zero() && "a sliced sleep needs a positive slice");
  const MonotonicTime deadline = now() + duration;
  // The generation is tested before the time, so a stop wins even when the deadline has already
  // passed.
  while (generation.still_current(started)) {
    const Duration left = deadline - now();
    if (left <= Duration::zero()) return true;
    sleep_for(std::min(left, slice));
  }
  return false;
}

bool Condition::wait_for(std::unique_lock<std::mutex>& lock, Duration timeout,
                         const std::function<bool()>& done) {
  // Comparing the time-out with the room left before max() avoids the overflowing addition.
  const MonotonicTime start = clock_.now();
  // Saturate instead of overflowing for "practically forever" time-outs.
  const MonotonicTime deadline =
      timeout >= MonotonicTime::max() - start ? MonotonicTime::max() : start + timeout;
  return wait_until(lock, deadline, done);
}

}  // namespace zt::platform
