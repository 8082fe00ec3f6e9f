/*
 * Runs one effect on the worker: it waits for a listed game to be in front, logs the firing, then
 * hands each step to the matching exec overload of EffectRun. A stop moves the shared generation
 * on, which makes the waits answer false; loops then end, and pressed keys and buttons are let go
 * on the way out. While key and mouse steps run, deadlines in the shared block state hold back the
 * user's own input, served by one hook thread. Dim timers and that thread outlive the step that
 * starts them, so they belong to the shared tasks and not to the run.
 */
#include "effects/steps.hpp"

#include <algorithm>
#include <cmath>
#include <variant>

#include "effects/brightness.hpp"
#include "effects/system_actions.hpp"
#include "platform/pc/exe_names.hpp"

namespace zt::effects {
namespace {

using namespace std::chrono_literals;
using records::Step;
namespace step = records::step;

// How far ahead a guard deadline is set when a run begins to hold back input; the run puts the
// deadline back to 0 when it no longer needs it.
constexpr std::uint64_t kGuardMs = 90000;

std::chrono::milliseconds ms(std::uint32_t n) {
  return std::chrono::milliseconds(n);
}

// One job's run: the shared state, the job's generation and what its steps need.
class EffectRun {
 public:
  EffectRun(EffectsShared& shared, std::uint64_t generation, EffectJob& job)
      : s_(shared), generation_(generation), job_(job) {}

  [[nodiscard]] bool sleep(std::uint32_t time_ms) { return sleep_unless_stopped(s_, generation_, time_ms); }
  [[nodiscard]] bool current() const { return s_.generation.still_current(generation_); }

  void run(const Step& step) {
    std::visit([this](const auto& st) { exec(st); }, step.variant());
  }

 private:
  // Presses with start-to-start spacing for `for_s` seconds: each press starts one period after the
  // previous one started, whatever the press itself lasted, and the last one starts before the end.
  template <typename Press>
  void timed_loop(float for_s, std::uint32_t gap_ms, Press press) {
    const auto end = s_.clock.now() + ms(ms_from_seconds(for_s, 0.0f, 120.0f));
    // A gap of 0 becomes a 5 ms period, which bounds the rate of presses.
    const auto period = ms(std::clamp<std::uint32_t>(gap_ms, 5, 60000));
    while (true) {
      const auto started = s_.clock.now();
      if (!press()) return;
      const auto now = s_.clock.now();
      // A press that outlasts its period leaves a negative rest: period 5 and press 40 give -35,
      // taken as 0, so the next press starts at once.
      const auto wait = std::max<platform::Duration>(period - (now - started), platform::Duration::zero());
      // Looks at the time the next press would start, before sleeping for it, so the step doesn't
      // end with an idle wait.
      if (!(now + wait < end)) return;
      if (!sleep(static_cast<std::uint32_t>(
              std::chrono::duration_cast<std::chrono::milliseconds>(wait).count()))) {
        return;
      }
    }
  }

  template <typename Press>
  void counted_loop(std::uint32_t count, std::uint32_t gap_ms, Press press) {
    // Unlike timed_loop, the pause counts from the end of a press: a 40 ms hold with a gap of 100
    // starts the next press at 140 ms.
    const std::uint32_t pause = std::min<std::uint32_t>(gap_ms, 60000);
    for (std::uint32_t i = 0; i < count; ++i) {
      // Leaves after the last press without a pause, and at once when a stop cut the press short.
      if (!press() || i + 1 == count) return;
      if (!sleep(pause)) return;
    }
  }

  // The modifiers down in list order, the key down, the hold, the key up, the modifiers up in
  // reverse order. The releases happen even when a stop cut the hold short.
  bool press_key(KeyInput key, const std::vector<KeyInput>& mods, std::uint32_t hold_ms) {
    for (const auto& m : mods) s_.inputs.send_key(m, true);
    s_.inputs.send_key(key, true);
    // The answer is kept until the releases are done; returning here would leave the keys down.
    const bool full = sleep(hold_ms);
    s_.inputs.send_key(key, false);
    for (auto it = mods.rbegin(); it != mods.rend(); ++it) s_.inputs.send_key(*it, false);
    return full;
  }

  // An unknown name is logged and gives nothing, so the caller skips its step and the effect goes
  // on with the next.
  std::optional<KeyInput> key_of(const std::string& code) {
    auto key = key_input_for_name(code);
    if (!key) s_.log("error", "effects.unknown_key", {{"code", code}});
    return key;
  }

  void exec(const step::Key& k) {
    const auto key = key_of(k.code);
    if (!key) return;
    const auto mods = modifier_virtual_keys(k.mods);
    // A hold of 0 becomes 1 ms, so down and up never carry the same intended time; the upper limit
    // is 10 s.
    const std::uint32_t hold = k.hold_ms == 0 ? 1 : std::min<std::uint32_t>(k.hold_ms, 10000);
    auto press = [&] { return press_key(*key, mods, hold); };
    // A positive duration takes precedence over the repeat count. An infinite or NaN duration
    // falls back to counting.
    if (std::isfinite(k.for_s) && k.for_s > 0) {
      timed_loop(k.for_s, k.gap_ms, press);
    } else {
      counted_loop(k.repeat == 0 ? 1 : std::min<std::uint32_t>(k.repeat, 50), k.gap_ms, press);
    }
  }

  // One long press of 0.05 to 120 s. A stop during it isn't passed on here, since run_effect
  // checks the generation before the next step.
  void exec(const step::Hold& h) {
    const auto key = key_of(h.code);
    if (!key) return;
    (void)press_key(*key, modifier_virtual_keys(h.mods), ms_from_seconds(h.seconds, 0.05f, 120.0f));
  }

  void exec(const step::Delay& d) { (void)sleep(std::min<std::uint32_t>(d.ms, 60000)); }

  void exec(const step::Click& c) {
    const bool side = c.button == "x1" || c.button == "x2";
    std::uint32_t press_ms = side ? 50 : 25;
    const bool timed = std::isfinite(c.for_s) && c.for_s > 0;
    // In a series the button is down for at most half the gap, but at least 1 ms: x2 with gap 20
    // gives 10 ms instead of 50, and gap 1 gives 0, raised to 1.
    if (c.repeat >= 2 || timed) press_ms = std::max<std::uint32_t>(1, std::min(c.gap_ms / 2, press_ms));
    auto click = [&] {
      s_.inputs.send_mouse_button(c.button, true);
      // As with keys, the button goes up before a cut wait is reported.
      const bool full = sleep(press_ms);
      s_.inputs.send_mouse_button(c.button, false);
      return full;
    };
    if (timed) {
      timed_loop(c.for_s, c.gap_ms, click);
    } else if (c.repeat > 0) {
      counted_loop(std::min<std::uint32_t>(c.repeat, 50), c.gap_ms, click);
    } else {
      (void)click();
    }
  }

  void exec(const step::Dim& d) {
    // Makes this the latest dim. The timer of an earlier one then finds another token when it
    // wakes and leaves the screen alone.
    const std::uint64_t token = s_.dim_token.fetch_add(1) + 1;
    if (s_.callbacks.dim) s_.callbacks.dim(std::min<std::uint8_t>(d.level, 100), d.color, 250);
    const auto until = s_.clock.now() + ms(ms_from_seconds(d.seconds, 0.1f, 120.0f));
    // The timer must capture the shared state and not this object, which lives only as long as
    // run_effect.
    EffectsShared& s = s_;
    s_.tasks.spawn("zt-dim-timer", [&s, token, until] {
      // False means the tasks are closing, and then the dim isn't cleared from here.
      if (!s.tasks.wait_until(until)) return;
      if (s.dim_token.load() == token && s.callbacks.dim) s.callbacks.dim(0, "#000000", 600);
    });
  }

  void exec(const records::Media& m) {
    if (m.file.empty()) {
      s_.log("error", "effects.no_file");
      return;
    }
    if (s_.callbacks.media) s_.callbacks.media(m);
  }

  void exec(const step::Block& b) {
    // With neither device chosen there is no deadline to set and no thread to start.
    if (!b.keyboard && !b.mouse) return;
    const std::uint64_t until = s_.block.now_ms() + ms_from_seconds(b.seconds, 0.1f, 120.0f);
    if (b.keyboard) BlockState::raise_to(s_.block.block_keyboard_until, until);
    if (b.mouse) BlockState::raise_to(s_.block.block_mouse_until, until);
    // Comes after the deadlines, because the thread ends at once when none lies ahead. The step
    // itself doesn't wait, so later steps run while the block lasts.
    spawn_block_hook_thread(s_);
  }

  void exec(const step::Brightness& b) { brightness_step(s_, generation_, b); }
  void exec(const step::Run& r) { run_step(s_, r); }
  void exec(const step::Open& o) { open_step(s_, o); }
  void exec(const step::CloseGame& c) { close_game_step(s_, job_.game_exes, c); }
  void exec(const step::MouseSpeed& m) { mouse_speed_step(s_, m); }
  void exec(const step::MouseWander& w) { mouse_wander_step(s_, generation_, w); }

  EffectsShared& s_;
  const std::uint64_t generation_;
  EffectJob& job_;
};

// Decides, with is_mouse_step, which steps get a guard in run_effect and which of the two
// deadlines it uses. Steps such as a delay or a dim get none.
bool is_key_step(const Step& step) {
  return std::holds_alternative<step::Key>(step) || std::holds_alternative<step::Hold>(step);
}
bool is_mouse_step(const Step& step) {
  return std::holds_alternative<step::Click>(step) || std::holds_alternative<step::MouseWander>(step);
}

// The game-window wait: true when one of the listed programs is in front (or none is listed).
bool wait_for_game(EffectsShared& s, std::uint64_t generation, const EffectJob& job) {
  const auto exes = platform::split_exe_list(job.wait_exes);
  if (exes.empty()) return true;
  const auto deadline = s.clock.now() + std::chrono::seconds(job.game_wait_s);
  // The messages name only the first program of the list, although any of them ends the wait.
  const std::vector<MessageArg> args = {{"name", job.rule.name}, {"exe", exes.front()}};
  bool announced = false;
  while (true) {
    const std::string front = foreground_exe(s.pc.windows).value_or("");
    for (const auto& exe : exes) {
      // An empty name means that no front program is known, and that never counts as a match.
      if (!front.empty() && platform::exe_names_match(front, exe)) return true;
    }
    if (!announced) {
      s.log("info", "effects.waiting", args);
      announced = true;
    }
    // The deadline is checked after the look, so a wait of 0 s still looks once. Otherwise it
    // looks again every 250 ms.
    if (s.clock.now() >= deadline || !sleep_unless_stopped(s, generation, 250)) break;
  }
  // A wait ended by a stop logs nothing here; only a real timeout is reported as a skip.
  if (s.generation.still_current(generation)) s.log("skip", "effects.not_front", args);
  return false;
}

}  // namespace

std::uint32_t ms_from_seconds(float seconds, float lo, float hi) {
  // Must precede the clamp: infinity becomes 0 and then lo, not hi, and NaN never reaches
  // std::clamp.
  float v = std::isfinite(seconds) && seconds > 0 ? seconds : 0.0f;
  v = std::clamp(v, lo, hi);
  // Multiplied as double to keep float rounding out of the product; 1.2345 s gives 1234 ms.
  return static_cast<std::uint32_t>(static_cast<double>(v) * 1000.0);
}

bool sleep_unless_stopped(EffectsShared& shared, std::uint64_t generation, std::uint32_t time_ms) {
  return shared.clock.sleep_unless_stopped(ms(time_ms), shared.generation, generation);
}

void spawn_block_hook_thread(EffectsShared& s) {
  // Test and claim in one atomic step, so two callers at the same moment start one thread.
  if (s.block.hook_thread_running.exchange(true)) return;
  s.tasks.spawn("zt-input-block", [&s] {
    using platform::DeviceClass;
    auto& blocker = s.pc.blocker;
    while (s.block.block_deadline_ahead() && !s.tasks.closing()) {
      const std::uint64_t now = s.block.now_ms();
      // Only the blocked class is floated; a float the server refuses is simply not used.
      (void)blocker.set_floating(DeviceClass::keyboard, s.block.keyboard_blocked(now));
      (void)blocker.set_floating(DeviceClass::pointer, s.block.mouse_blocked(now));
      // The 30 ms limit brings the loop back to the deadlines even when no input arrives.
      for (const auto& event : blocker.poll_events(30ms)) {
        // The time is read again for each event, as a block may have ended since the poll began.
        const std::uint64_t at = s.block.now_ms();
        if (physical_event_passes(event, s.block.keyboard_blocked(at), s.block.mouse_blocked(at),
                                  s.block.allow_keys())) {
          blocker.forward(event);
        }
      }
    }
    (void)blocker.set_floating(DeviceClass::keyboard, false);
    (void)blocker.set_floating(DeviceClass::pointer, false);
    // Cleared before the last look at the deadlines: a caller that comes later finds false and
    // starts a thread itself. Spawning from here is possible because this task isn't marked
    // finished yet, so spawn() doesn't try to join the thread it runs on.
    s.block.hook_thread_running = false;
    // A deadline set while this thread was ending must not go unserved.
    if (s.block.block_deadline_ahead() && !s.tasks.closing()) spawn_block_hook_thread(s);
  });
}

bool run_effect(EffectsShared& s, std::uint64_t generation, EffectJob& job, OnFire on_fire) {
  if (!wait_for_game(s, generation, job)) return false;
  s.log("fire", "effects.fired", {{"name", job.rule.name}, {"who", job.who}});
  const bool blocks_all = job.rule.block_input;
  if (blocks_all) {
    // Set before on_fire and the first step, so input is already held back when they run.
    s.block.block_all_until = s.block.now_ms() + kGuardMs;
    spawn_block_hook_thread(s);
  }
  if (on_fire) on_fire();
  EffectRun run(s, generation, job);
  for (const Step& step : job.rule.steps) {
    // Checked before a step and not after it, so a stop during the last step still counts as
    // fired, while one with steps left gives false.
    if (!run.current()) {
      s.inputs.release_all_inputs();
      if (blocks_all) s.block.block_all_until = 0;
      return false;
    }
    bool guarded = false;
    // A rule that blocks all input needs no guard for single steps.
    if (!blocks_all && (is_key_step(step) || is_mouse_step(step))) {
      auto& guard = is_key_step(step) ? s.block.key_step_river_until : s.block.mouse_step_river_until;
      guard = s.block.now_ms() + kGuardMs;
      spawn_block_hook_thread(s);
      guarded = true;
    }
    run.run(step);
    if (guarded) {
      // Both are cleared though only one was set; steps run one after another, so no other step of
      // this run relies on them.
      s.block.key_step_river_until = 0;
      s.block.mouse_step_river_until = 0;
    }
  }
  if (blocks_all) s.block.block_all_until = 0;
  return true;
}

}  // namespace zt::effects
