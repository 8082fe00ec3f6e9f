#include "effects/brightness.hpp"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "core/late_threads.hpp"
#include "core/start_thread.hpp"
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

void restore_saved_brightness(EffectsShared& s, bool as_task) {
  if (as_task) {
    // Real time: the monitors answer in it, whatever the engine's clock says.
    while (!s.monitor_line->try_lock()) {
      if (s.tasks.closing()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  } else {
    s.monitor_line->lock();
  }
  std::lock_guard line(*s.monitor_line, std::adopt_lock);
  std::optional<std::vector<platform::MonitorBrightness>> saved;
  {
    std::lock_guard guard(s.engine_lock);
    saved.swap(s.saved_brightness);
  }
  if (saved) restore_monitor_brightness(s.pc.monitors, *saved);
}

namespace {

// A step's talk with the monitors, shared by the step and its thread.
struct MonitorTalk {
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;
  // The step stopped waiting: a read that has not ended is not followed by a write.
  bool abandoned = false;
  std::optional<std::vector<platform::MonitorBrightness>> read;
  std::size_t accepted = 0;
};

// Reads (when nothing is saved yet) and sets, holding the monitor line; touches only the monitors,
// the line and `talk`.
void talk_to_monitors(platform::MonitorControl& monitors, std::mutex& line, MonitorTalk& talk,
                      const std::optional<std::vector<platform::MonitorBrightness>>& known,
                      std::uint8_t level) {
  std::lock_guard hold(line);
  std::vector<platform::MonitorBrightness> list;
  if (known) {
    list = *known;
  } else {
    list = read_monitor_brightness(monitors);
    std::lock_guard lock(talk.mutex);
    talk.read = list;
    if (talk.abandoned) {
      talk.done = true;
      talk.changed.notify_all();
      return;
    }
  }
  const std::size_t accepted = set_monitor_brightness(monitors, level, list);
  std::lock_guard lock(talk.mutex);
  talk.accepted = accepted;
  talk.done = true;
  talk.changed.notify_all();
}

}  // namespace

void brightness_step(EffectsShared& s, std::uint64_t generation, const records::step::Brightness& step) {
  const std::uint64_t token = s.brightness_token.fetch_add(1) + 1;
  std::optional<std::vector<platform::MonitorBrightness>> known;
  {
    std::lock_guard guard(s.engine_lock);
    known = s.saved_brightness;
  }
  const bool read_here = !known;
  auto talk = std::make_shared<MonitorTalk>();
  auto started = start_thread(
      "zt-brightness", [&monitors = s.pc.monitors, line = s.monitor_line, talk, known, level = step.level] {
        talk_to_monitors(monitors, *line, *talk, known, level);
      });
  if (started) {
    std::unique_lock lock(talk->mutex);
    while (!talk->done) {
      if (!s.generation.still_current(generation)) {
        // Stopped, or the program ends: the thread goes on alone with what it holds. A stop may
        // already have put back what was saved, before this step's write lands: the brightness
        // before it is saved again and written back after that write (the monitor line), here by
        // a task, or by the end (which takes no task any more).
        talk->abandoned = true;
        std::optional<std::vector<platform::MonitorBrightness>> back = read_here ? talk->read : known;
        lock.unlock();
        // The process's owner of late threads joins it once its write is done; it holds only the
        // monitors (kept for the process's rest when the end cannot wait for them), its line and
        // its own record.
        late_threads().adopt(std::move(*started), [talk] {
          std::lock_guard done(talk->mutex);
          return talk->done;
        });
        if (!back) return;  // still reading: it writes nothing
        {
          std::lock_guard guard(s.engine_lock);
          if (!s.saved_brightness) s.saved_brightness = std::move(back);
        }
        (void)s.tasks.spawn("zt-bright-back", [&s] { restore_saved_brightness(s, true); });
        return;
      }
      talk->changed.wait_for(lock, std::chrono::milliseconds(50));
    }
    lock.unlock();
    started->join();
  } else {
    // No thread: here, however long the monitors take.
    talk_to_monitors(s.pc.monitors, *s.monitor_line, *talk, known, step.level);
  }
  if (read_here) {
    std::lock_guard guard(s.engine_lock);
    // A stop meanwhile put nothing back (nothing was saved): what was read is what to put back.
    if (!s.saved_brightness) s.saved_brightness = talk->read;
  }
  if (talk->accepted == 0) {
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
    restore_saved_brightness(s, true);
  });
}

std::uint64_t count_ddc_monitors(platform::MonitorControl& monitors) {
  const auto list = read_monitor_brightness(monitors);
  return static_cast<std::uint64_t>(
      std::count_if(list.begin(), list.end(), [](const auto& m) { return m.ok; }));
}

}  // namespace zt::effects
