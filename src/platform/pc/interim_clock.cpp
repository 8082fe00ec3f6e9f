/*
 * Sleeps towards a deadline fixed at the start, so a slice that overruns shortens the rest instead
 * of lengthening the total.
 */
#include "platform/pc/interim_clock.hpp"

#include <algorithm>

namespace zt::platform {

bool Clock::sleep_unless_stopped(Duration duration, const Generation& generation, std::uint64_t started,
                                 Duration slice) {
  const MonotonicTime deadline = now() + duration;
  while (true) {
    // Checked before the deadline, so a stop during the last slice still gives false.
    if (!generation.still_current(started)) return false;
    const MonotonicTime at = now();
    if (at >= deadline) return true;
    sleep_for(std::min(deadline - at, slice));
  }
}

}  // namespace zt::platform
