// Monitor brightness for a while: the brightness in force before the first step is saved and written
// back when the last step's time is over, or by a stop.
#pragma once

#include "codec/records/settings.hpp"
#include "effects/engine.hpp"

namespace zt::effects {

[[nodiscard]] std::vector<platform::MonitorBrightness> read_monitor_brightness(
    platform::MonitorControl& monitors);
// Sets every answering monitor of the list to `level` percent of its range; the count that accepted.
[[nodiscard]] std::size_t set_monitor_brightness(platform::MonitorControl& monitors, std::uint8_t level,
                                                 const std::vector<platform::MonitorBrightness>& list);
// Writes back each answering monitor's saved value; failures are ignored.
void restore_monitor_brightness(platform::MonitorControl& monitors,
                                const std::vector<platform::MonitorBrightness>& list);

// Puts back the saved brightness once no step's thread talks to the monitors any more (the monitor
// line, taken before engine_lock). `as_task`: on a short task, which gives up when the tasks close
// and leaves it saved, for the end to put back.
void restore_saved_brightness(EffectsShared& shared, bool as_task);

// The monitors are read and written on a thread of the step's own, waited for while the job of
// `generation` is current: a stop or the end does not wait for a monitor slow to answer. What that
// thread still writes is written back after it (the monitor line), by the stop or the end.
void brightness_step(EffectsShared& shared, std::uint64_t generation, const records::step::Brightness& step);

// The body of the `ddc_monitors` command: how many monitors answer.
[[nodiscard]] std::uint64_t count_ddc_monitors(platform::MonitorControl& monitors);

}  // namespace zt::effects
