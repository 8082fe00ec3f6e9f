/*
 * Runs the effects engine on a test clock and a fake PC and keeps what it reports. The constructor
 * starts the engine with callbacks that append to the log, dim and media lists; the getters hand
 * out copies, all under one mutex because the engine's worker may report while a test reads. A job
 * goes in through run(), which blocks on a Done until the engine calls back.
 */
#include "effects/testing/harness.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "zav/i18n/i18n.hpp"

namespace zt::effects::testing {

// A void function of its own because ASSERT_TRUE returns from its caller, which a constructor
// cannot do. The reset comes first, so texts from an earlier test don't linger.
void load_english_messages() {
  static constexpr std::string_view kEnglish = R"json({
    "donations": {"queue_full": "Queue full ({max}), \"{name}\" skipped"},
    "effects": {
      "waiting": "\"{name}\" waits for {exe} to be in front",
      "not_front": "\"{name}\" didn't fire: {exe} isn't in front",
      "fired": "\"{name}\" from {who}",
      "unknown_key": "Unknown key {code}",
      "no_file": "No file chosen in the media step",
      "run_failed": "Could not start \"{path}\": {why}",
      "open_failed": "Could not open \"{url}\": {why}",
      "game_closed": "Game closed: {exe}",
      "no_game_to_close": "Nothing to close: {exe} is not running",
      "no_mouse_speed": "Windows refused to change the mouse speed",
      "no_ddc": "The monitor refused the brightness: it has no DDC/CI or it's off in the monitor's menu",
      "stopped": "Everything stopped, queue cleared",
      "unavailable": "\"{name}\" didn't fire: keys and clicks cannot reach this desktop ({error})"
    }
  })json";
  i18n::i18n_reset_for_tests();
  ASSERT_TRUE(i18n::i18n_add_catalogue(i18n::Lang::en, kEnglish).has_value());
  i18n::i18n_set_lang(i18n::Lang::en);
}

Harness::Harness(platform::fake::TestClock::Mode mode) : clock(mode), pc(clock) {
  load_english_messages();
  EffectsCallbacks callbacks;
  callbacks.log = [this](std::string_view kind, const std::string& text) {
    std::lock_guard guard(mutex_);
    logs_.push_back({std::string(kind), text});
  };
  // The test clock's time is stored with each call, so a test can check when a dim came as well as
  // its values.
  callbacks.dim = [this](std::uint8_t level, const std::string& color, std::uint32_t fade) {
    std::lock_guard guard(mutex_);
    dims_.push_back({level, color, fade, clock.elapsed()});
  };
  callbacks.media = [this](const std::optional<records::Media>& m) {
    std::lock_guard guard(mutex_);
    media_.push_back(m);
  };
  // Started last: by now the mutex and the lists that the callbacks reach through `this` exist.
  engine = spawn_effects_worker(clock, pc.bundle(), std::move(callbacks));
}

Harness::~Harness() {
  // On a manual clock a worker in the middle of a wait sees the engine going away only when its
  // slice ends: keep time moving until the engine has ended.
  std::atomic<bool> ended{false};
  std::thread ticker([&] {
    while (!ended) {
      clock.advance(std::chrono::milliseconds(15));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  // Ended by hand, while the mutex and lists are alive: they are declared after `engine`, so they
  // would otherwise be destroyed before it.
  engine.reset();
  ended = true;
  ticker.join();
}

records::Config Harness::config() {
  records::Config c;
  c.game_exe = "";
  c.gap_ms = 0;
  return c;
}

records::Rule Harness::rule(std::string name, std::vector<records::Step> steps) {
  records::Rule r;
  r.name = std::move(name);
  r.steps = std::move(steps);
  return r;
}

// On a timeout the failure is recorded and the result is false, the initial value of `fired`.
bool Harness::run(records::Rule rule, records::Config settings, bool skip_wait) {
  Done done;
  queue_effect(*engine, settings, std::move(rule), "tester", 0, skip_wait, done.callback());
  EXPECT_TRUE(done.wait()) << "the job did not finish";
  return done.fired();
}

std::vector<LogLine> Harness::logs() const {
  std::lock_guard guard(mutex_);
  return logs_;
}

std::vector<DimCall> Harness::dims() const {
  std::lock_guard guard(mutex_);
  return dims_;
}

std::vector<std::optional<records::Media>> Harness::media() const {
  std::lock_guard guard(mutex_);
  return media_;
}

bool Harness::eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    // Measured on the real clock, since the test clock may stand still. The condition is tested
    // before the limit, so it is checked at least once.
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

OnDone Done::callback() {
  // Holds the shared state and not `this`, so a callback that arrives after the Done is gone still
  // has somewhere to write.
  return [state = state_](bool fired) {
    std::lock_guard guard(state->mutex);
    ++state->calls;
    state->fired = fired;
    state->changed.notify_all();
  };
}

bool Done::wait(std::chrono::milliseconds limit) {
  std::unique_lock lock(state_->mutex);
  // The count is the predicate, so a callback that ran before this wait began ends it at once.
  return state_->changed.wait_for(lock, limit, [&] { return state_->calls > 0; });
}

int Done::calls() const {
  std::lock_guard guard(state_->mutex);
  return state_->calls;
}

bool Done::fired() const {
  std::lock_guard guard(state_->mutex);
  return state_->fired;
}

}  // namespace zt::effects::testing
