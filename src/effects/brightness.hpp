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

void brightness_step(EffectsShared& shared, const records::step::Brightness& step);

// The body of the `ddc_monitors` command: how many monitors answer.
[[nodiscard]] std::uint64_t count_ddc_monitors(platform::MonitorControl& monitors);

}  // namespace zt::effects
