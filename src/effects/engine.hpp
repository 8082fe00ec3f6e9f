// The effects engine: one bounded queue of effect jobs and the single worker that runs them on the
// streamer's PC, one at a time, in the order they were queued.
//
// Every trigger ends in `queue_effect`. At most `max_queue` jobs (at least 1) wait; a job refused or
// dropped still hears `on_done(false)`, exactly once. A stop (`stop_all_effects`) raises the engine's
// generation: the running effect ends at its next wait slice, every job queued before it is dropped
// unrun, and everything effects left behind (held keys, blocks, mouse speed, dim, media, monitor
// brightness) is put back.
//
// The program's end comes in two steps: `close_intake` at its start (no new job, the queued ones
// told they did not run while their producers are still there), then `end` once the last producer
// has stopped, which also puts back what the effects changed, timers cut short or not.
//
// Thread rules: `queue_effect`, `stop_all_effects`, `apply_effects_settings`, `pending_jobs` and
// `close_intake` may be called from any thread; `end` by the owner, never from a callback.
// Callbacks run on the worker (or, for a refused or dropped job, on the caller's thread); the next
// job waits until they return.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "codec/records/settings.hpp"
#include "core/generation.hpp"
#include "effects/blocking.hpp"
#include "effects/held_inputs.hpp"
#include "effects/short_tasks.hpp"
#include "platform/clock.hpp"
#include "platform/pc/pc.hpp"

namespace zt::effects {

// What set-up hands the engine: where its log lines go (kind "info", "skip", "fire", "error"; the
// text already translated), the overlay's dim, and the overlay's media (none clears every item).
struct EffectsCallbacks {
  std::function<void(std::string_view kind, const std::string& text)> log;
  std::function<void(std::uint8_t level, const std::string& color, std::uint32_t fade_ms)> dim;
  std::function<void(const std::optional<records::Media>& media)> media;
};

using OnDone = std::function<void(bool fired)>;
using OnFire = std::function<void()>;

// One queued effect: the producer's rule and callbacks with the settings of the moment it was queued.
struct EffectJob {
  std::uint64_t generation = 0;
  records::Rule rule;
  std::string who;
  std::string wait_exes;  // "" when the producer asked not to wait for the game
  std::string game_exes;  // always the game setting: the close_game step's targets
  OnFire on_fire;
  OnDone on_done;
  std::uint32_t game_wait_s = 20;
  std::uint32_t gap_ms = 400;
};

// The state the worker, the stop and the short tasks share.
struct EffectsShared {
  EffectsShared(platform::Clock& engine_clock, platform::Pc platform_pc, EffectsCallbacks engine_callbacks)
      : clock(engine_clock),
        pc(platform_pc),
        callbacks(std::move(engine_callbacks)),
        inputs(platform_pc.input),
        block(engine_clock),
        tasks(engine_clock) {}

  platform::Clock& clock;
  platform::Pc pc;
  EffectsCallbacks callbacks;

  Generation generation;
  std::atomic<std::uint64_t> pending_jobs{0};
  std::atomic<std::uint64_t> dim_token{0};
  std::atomic<std::uint64_t> brightness_token{0};
  std::atomic<std::uint64_t> mouse_speed_token{0};

  // Guards saved_brightness; held across a restore so that two restores never interleave.
  std::mutex engine_lock;
  // Held by whoever talks to the monitors' brightness (a step's own thread, a restore, the end's
  // write-back), so that a write-back never lands before a step's write still under way. Shared: a
  // step's thread the end left running keeps it. Taken before engine_lock, never after it.
  std::shared_ptr<std::mutex> monitor_line = std::make_shared<std::mutex>();
  std::optional<std::vector<platform::MonitorBrightness>> saved_brightness;

  std::mutex mouse_speed_lock;
  std::optional<platform::PointerSpeedSnapshot> saved_mouse_speed;

  HeldInputs inputs;
  BlockState block;
  ShortTasks tasks;
  // Set once by set-up, before the first job, when keys and clicks cannot reach the desktop: the
  // translated reason. Every job is then refused with it.
  std::string unavailable;

  // Translates and logs through the log callback.
  void log(std::string_view kind, std::string_view key, const std::vector<MessageArg>& args = {});
};

class EffectsEngine {
 public:
  EffectsEngine(std::shared_ptr<EffectsShared> shared);
  // `end`, if nobody called it.
  ~EffectsEngine();
  EffectsEngine(const EffectsEngine&) = delete;
  EffectsEngine& operator=(const EffectsEngine&) = delete;

  [[nodiscard]] EffectsShared& shared() { return *shared_; }
  [[nodiscard]] const std::shared_ptr<EffectsShared>& shared_handle() { return shared_; }

  // False when the queue is closed (the intake is closed or the engine is going away).
  [[nodiscard]] bool send(EffectJob job);

  // From now on every job is refused; the jobs still queued are taken out and hear on_done(false)
  // here, on the caller's thread, before this returns. The running job goes on (a stop ends it).
  // Idempotent.
  void close_intake();
  // Closes the intake, ends the running job and every short task, joins the worker, then puts back
  // what the effects changed: held keys and buttons, blocked input, mouse speed, monitor
  // brightness, dim and media. Idempotent; the engine takes no job afterwards.
  void end();
  // As end(), except that the monitors' brightness write-back, which a slow DDC/CI monitor may hold
  // for seconds, is waited for at most `limit`. False when it was still under way then: it runs on,
  // on a thread that holds only its list of values (none of the shared state), and the monitors it
  // writes to (the Pc bundle's) must stay for the rest of the process.
  [[nodiscard]] bool end_within(platform::Duration limit);

 private:
  void end_with(const std::function<void(EffectsShared&)>& restore_brightness);
  void worker_main();

  std::shared_ptr<EffectsShared> shared_;
  std::mutex queue_mutex_;
  std::condition_variable queue_changed_;
  std::deque<EffectJob> queue_;
  bool intake_closed_ = false;
  bool closed_ = false;
  std::mutex end_mutex_;
  std::thread worker_;
};

// Creates the engine and starts its worker thread.
[[nodiscard]] std::unique_ptr<EffectsEngine> spawn_effects_worker(platform::Clock& clock, platform::Pc pc,
                                                                  EffectsCallbacks callbacks);

// Queues `rule` for `who`. `pre_delay_ms` puts a delay step in front; `skip_wait` fires without
// waiting for the game window. Refusal ("donations.queue_full", kind "skip"; "effects.unavailable",
// kind "error", on a desktop that takes no input) is logged and told to `on_done`.
void queue_effect(EffectsEngine& engine, const records::Config& config, records::Rule rule, std::string who,
                  std::uint32_t pre_delay_ms, bool skip_wait, OnDone on_done = {}, OnFire on_fire = {});

// Stops the running effect and every queued one and puts back everything they changed. Never waits
// for the worker.
void stop_all_effects(EffectsEngine& engine);

// The effects half of applying settings: the stop hotkey's keys always pass an input block.
void apply_effects_settings(EffectsEngine& engine, const records::Config& config);

// Jobs queued and not yet taken by the worker (the count `max_queue` bounds).
[[nodiscard]] std::uint64_t pending_jobs(EffectsEngine& engine);

}  // namespace zt::effects
