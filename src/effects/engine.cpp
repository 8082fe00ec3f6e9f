#include "effects/engine.hpp"

#include <pthread.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>

#include "core/late_threads.hpp"
#include "core/start_thread.hpp"
#include "effects/brightness.hpp"
#include "effects/steps.hpp"
#include "effects/system_actions.hpp"
#include "zav/i18n/i18n.hpp"

namespace zt::effects {

void EffectsShared::log(std::string_view kind, std::string_view key, const std::vector<MessageArg>& args) {
  if (callbacks.log) callbacks.log(kind, i18n::tr(key, args));
}

EffectsEngine::EffectsEngine(std::shared_ptr<EffectsShared> shared) : shared_(std::move(shared)) {
  try {
    worker_ = std::thread([this] {
      pthread_setname_np(pthread_self(), "zt-effects");
      worker_main();
    });
  } catch (const std::system_error&) {
    std::fputs("failed to spawn thread\n", stderr);
    std::abort();
  }
}

namespace {

// The monitors as they were before the first brightness step, written back on this thread.
void restore_saved_brightness_here(EffectsShared& s) {
  restore_saved_brightness(s, false);
}

}  // namespace

EffectsEngine::~EffectsEngine() {
  end();
}

void EffectsEngine::close_intake() {
  std::deque<EffectJob> dropped;
  {
    std::lock_guard guard(queue_mutex_);
    intake_closed_ = true;
    dropped.swap(queue_);
  }
  shared_->pending_jobs.fetch_sub(dropped.size());
  for (EffectJob& job : dropped) {
    if (job.on_done) job.on_done(false);
  }
}

void EffectsEngine::end() {
  end_with(restore_saved_brightness_here);
}

bool EffectsEngine::end_within(platform::Duration limit) {
  bool in_time = true;
  end_with([&](EffectsShared& s) {
    // The worker and every task have ended: nothing else writes the monitors any more, and the
    // brightness to put back is taken out here.
    std::optional<std::vector<platform::MonitorBrightness>> saved;
    {
      std::lock_guard lock(s.engine_lock);
      saved.swap(s.saved_brightness);
    }
    // No brightness step changed the monitors, and none is still talking to them.
    if (!saved && s.monitor_line->try_lock()) return s.monitor_line->unlock();
    // The write-back may outlive the program: it holds its own list and reaches only the monitors,
    // which then stay for the rest of the process (see end_within); not the shared state, whose
    // clock, callbacks and tasks go with the program. Real time, for the same reason.
    struct Finish {
      std::mutex mutex;
      std::condition_variable changed;
      bool done = false;
    };
    auto finish = std::make_shared<Finish>();
    platform::MonitorControl& monitors = s.pc.monitors;
    // After a step's write still under way, whose thread the worker no longer waits for.
    auto started = start_thread("brightness-back", [&monitors, line = s.monitor_line, saved, finish] {
      {
        std::lock_guard hold(*line);
        if (saved) restore_monitor_brightness(monitors, *saved);
      }
      std::lock_guard lock(finish->mutex);
      finish->done = true;
      finish->changed.notify_all();
    });
    // No thread: here, however long it takes.
    if (!started) {
      std::lock_guard hold(*s.monitor_line);
      if (saved) restore_monitor_brightness(monitors, *saved);
      return;
    }
    std::unique_lock lock(finish->mutex);
    in_time = finish->changed.wait_for(lock, limit, [&] { return finish->done; });
    lock.unlock();
    if (in_time) {
      started->join();
    } else {
      // It holds what it uses (its list; the monitors stay, see end_within). The process's owner
      // of late threads joins it once done; the process ends without waiting for a monitor that
      // does not answer.
      late_threads().adopt(std::move(*started), [finish] {
        std::lock_guard done(finish->mutex);
        return finish->done;
      });
    }
  });
  return in_time;
}

void EffectsEngine::end_with(const std::function<void(EffectsShared&)>& restore_brightness) {
  std::lock_guard ending(end_mutex_);
  if (!worker_.joinable()) return;
  close_intake();
  {
    std::lock_guard guard(queue_mutex_);
    closed_ = true;
  }
  queue_changed_.notify_all();
  EffectsShared& s = *shared_;
  s.generation.bump();  // the running job ends at its next wait slice
  // The timers that would have put the mouse speed, the brightness and the dim back end here
  // unserved; what they would have done is done below, once nothing can change it any more.
  s.tasks.close();
  worker_.join();
  s.inputs.release_all_inputs();
  s.block.clear_all();
  restore_system_settings(s);
  s.brightness_token.fetch_add(1);
  restore_brightness(s);
  s.dim_token.fetch_add(1);
  if (s.callbacks.dim) s.callbacks.dim(0, "#000000", 0);
  if (s.callbacks.media) s.callbacks.media(std::nullopt);
}

bool EffectsEngine::send(EffectJob job) {
  {
    std::lock_guard guard(queue_mutex_);
    if (closed_ || intake_closed_) return false;
    queue_.push_back(std::move(job));
  }
  queue_changed_.notify_one();
  return true;
}

void EffectsEngine::worker_main() {
  EffectsShared& s = *shared_;
  while (true) {
    EffectJob job;
    {
      std::unique_lock lock(queue_mutex_);
      queue_changed_.wait(lock, [&] { return closed_ || !queue_.empty(); });
      if (queue_.empty()) return;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    s.pending_jobs.fetch_sub(1);
    bool closing;
    {
      std::lock_guard guard(queue_mutex_);
      closing = closed_ || intake_closed_;
    }
    if (closing || !s.generation.still_current(job.generation)) {
      // Queued before a stop (or taken as the program began to end): dropped unrun, but its producer
      // hears it.
      if (job.on_done) job.on_done(false);
      continue;
    }
    const bool fired = run_effect(s, job.generation, job, std::move(job.on_fire));
    if (job.on_done) job.on_done(fired);
    (void)sleep_unless_stopped(s, job.generation, job.gap_ms);
  }
}

std::unique_ptr<EffectsEngine> spawn_effects_worker(platform::Clock& clock, platform::Pc pc,
                                                    EffectsCallbacks callbacks) {
  return std::make_unique<EffectsEngine>(std::make_shared<EffectsShared>(clock, pc, std::move(callbacks)));
}

void queue_effect(EffectsEngine& engine, const records::Config& config, records::Rule rule, std::string who,
                  std::uint32_t pre_delay_ms, bool skip_wait, OnDone on_done, OnFire on_fire) {
  EffectsShared& s = engine.shared();
  if (!s.unavailable.empty()) {
    s.log("error", "effects.unavailable", {{"name", rule.name}, {"error", s.unavailable}});
    if (on_done) on_done(false);
    return;
  }
  const std::uint64_t limit = std::max<std::uint64_t>(config.max_queue, 1);
  // One compare-and-swap reserves the place, so that producers racing each other never pass the limit.
  std::uint64_t pending = s.pending_jobs.load();
  do {
    if (pending >= limit) {
      s.log("skip", "donations.queue_full", {{"max", config.max_queue}, {"name", rule.name}});
      if (on_done) on_done(false);
      return;
    }
  } while (!s.pending_jobs.compare_exchange_weak(pending, pending + 1));
  const std::uint64_t generation = s.generation.current();

  if (pre_delay_ms != 0) rule.steps.insert(rule.steps.begin(), records::step::Delay{pre_delay_ms});
  EffectJob job{.generation = generation,
                .rule = std::move(rule),
                .who = std::move(who),
                .wait_exes = skip_wait ? std::string() : config.game_exe,
                .game_exes = config.game_exe,
                .on_fire = std::move(on_fire),
                .on_done = std::move(on_done),
                .game_wait_s = config.game_wait_s,
                .gap_ms = config.gap_ms};
  OnDone undelivered = job.on_done;
  if (!engine.send(std::move(job))) {
    s.pending_jobs.fetch_sub(1);
    if (undelivered) undelivered(false);
  }
}

void stop_all_effects(EffectsEngine& engine) {
  EffectsShared& s = engine.shared();
  s.generation.bump();
  s.inputs.release_all_inputs();
  s.block.clear_all();
  restore_system_settings(s);
  s.dim_token.fetch_add(1);
  if (s.callbacks.dim) s.callbacks.dim(0, "#000000", 150);
  if (s.callbacks.media) s.callbacks.media(std::nullopt);
  s.brightness_token.fetch_add(1);
  bool saved = false;
  {
    std::lock_guard guard(s.engine_lock);
    saved = s.saved_brightness.has_value();
  }
  if (saved) {
    // Slow monitors must not hold the caller (a hotkey, the tray): the write-back runs on its own,
    // or here once the engine has ended and starts no task. A task the end closes before the
    // monitors are free leaves the brightness saved, and the end puts it back.
    if (!s.tasks.spawn("zt-bright-back", [&s] { restore_saved_brightness(s, true); }))
      restore_saved_brightness(s, false);
  }
  s.log("info", "effects.stopped");
}

void apply_effects_settings(EffectsEngine& engine, const records::Config& config) {
  engine.shared().block.set_allow_keys(parse_block_allow_keys(config.kill_hotkey));
}

std::uint64_t pending_jobs(EffectsEngine& engine) {
  return engine.shared().pending_jobs.load();
}

}  // namespace zt::effects
