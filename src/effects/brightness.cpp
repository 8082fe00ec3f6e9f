#include "effects/brightness.hpp"

#include <algorithm>

#include "effects/steps.hpp"

namespace zt::effects {

std::vector<platform::MonitorBrightness> read_monitor_brightness(platform::MonitorControl& monitors) {
  return monitors.read_brightness();
}

std::size_t set_monitor_brightness(platform::MonitorControl& monitors, std::uint8_t level,
                                   const std::vector<platform::MonitorBrightness>& list) {
  const std::uint32_t percent = std::min<std::uint32_t>(level, 100);
  std::vector<std::optional<std::uint32_t>> values;
  for (const auto& m : list) {
    if (m.ok && m.maximum >= m.minimum) {
      values.emplace_back(m.minimum + (m.maximum - m.minimum) * percent / 100);
    } else {
      values.emplace_back(std::nullopt);
    }
  }
  const auto accepted = monitors.write_brightness(values);
  return static_cast<std::size_t>(std::count(accepted.begin(), accepted.end(), true));
}

void restore_monitor_brightness(platform::MonitorControl& monitors,
                                const std::vector<platform::MonitorBrightness>& list) {
  std::vector<std::optional<std::uint32_t>> values;
  for (const auto& m : list) values.push_back(m.ok ? std::optional(m.current) : std::nullopt);
  (void)monitors.write_brightness(values);
}

void brightness_step(EffectsShared& s, const records::step::Brightness& step) {
  const std::uint64_t token = s.brightness_token.fetch_add(1) + 1;
  std::vector<platform::MonitorBrightness> copy;
  bool read_here = false;
  {
    std::lock_guard guard(s.engine_lock);
    if (!s.saved_brightness) {
      s.saved_brightness = read_monitor_brightness(s.pc.monitors);
      read_here = true;
    }
    copy = *s.saved_brightness;
  }
  if (set_monitor_brightness(s.pc.monitors, step.level, copy) == 0) {
    s.log("error", "effects.no_ddc");
    if (read_here) {
      std::lock_guard guard(s.engine_lock);
      s.saved_brightness.reset();
      return;
    }
    // An earlier step's change is still in force and the token just disarmed its timer: this step's
    // timer must bring the saved brightness back, or the monitors would stay as that step left them.
  }
  const auto until = s.clock.now() + std::chrono::milliseconds(ms_from_seconds(step.seconds, 0.1f, 120.0f));
  s.tasks.spawn("zt-bright-timer", [&s, token, until] {
    if (!s.tasks.wait_until(until)) return;
    if (s.brightness_token.load() != token) return;
    std::lock_guard guard(s.engine_lock);
    std::optional<std::vector<platform::MonitorBrightness>> saved;
    saved.swap(s.saved_brightness);
    if (saved) restore_monitor_brightness(s.pc.monitors, *saved);
  });
}

std::uint64_t count_ddc_monitors(platform::MonitorControl& monitors) {
  const auto list = read_monitor_brightness(monitors);
  return static_cast<std::uint64_t>(
      std::count_if(list.begin(), list.end(), [](const auto& m) { return m.ok; }));
}

}  // namespace zt::effects
