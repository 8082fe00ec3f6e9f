// The queue's contract: the limit, on_done exactly once, order, and what a stop does to queued jobs.
#include "effects/engine.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "effects/testing/harness.hpp"

namespace zt::effects {
namespace {

using namespace std::chrono_literals;
using platform::fake::TestClock;
using records::Step;
using testing::Done;
using testing::Harness;
using testing::LogLine;
namespace step = records::step;

records::Rule delay_rule(std::string name, std::uint32_t ms) {
  return Harness::rule(std::move(name), {step::Delay{ms}});
}

// A long wait with a step after it: a stop in the wait ends the effect unfired.
records::Rule long_rule() {
  return Harness::rule("long", {step::Delay{60000}, step::Delay{1}});
}

// The worker is inside a job that waits on the manual clock: nothing moves until the test says so.
struct BusyWorker : ::testing::Test {
  Harness h{TestClock::Mode::manual};
  Done first;

  void SetUp() override {
    queue_effect(*h.engine, Harness::config(), long_rule(), "a", 0, true, first.callback());
    ASSERT_TRUE(h.clock.await_waiting(1));
  }
  // Stops and lets the worker see it.
  void stop_and_drain() {
    stop_all_effects(*h.engine);
    h.clock.advance(15ms);
    ASSERT_TRUE(first.wait());
  }
};

TEST_F(BusyWorker, FullQueueRefusesWithTheConfiguredLimitAndNeverFires) {
  for (std::uint64_t max_queue : {0u, 1u}) {
    auto settings = Harness::config();
    settings.max_queue = max_queue;
    Done waiting, refused;
    bool refused_fired = false;
    queue_effect(*h.engine, settings, delay_rule("waits", 1), "b", 0, true, waiting.callback());
    queue_effect(*h.engine, settings, delay_rule("third", 1), "c", 0, true, refused.callback(),
                 [&] { refused_fired = true; });
    // The refusal is told at once, on the producer's thread.
    EXPECT_EQ(refused.calls(), 1);
    EXPECT_FALSE(refused.fired());
    EXPECT_FALSE(refused_fired);
    EXPECT_EQ(h.logs().back(),
              (LogLine{"skip", "Queue full (" + std::to_string(max_queue) + "), \"third\" skipped"}));
    EXPECT_EQ(pending_jobs(*h.engine), 1u);
    // Empty the queue again for the next limit: the waiting job is dropped by a stop.
    stop_all_effects(*h.engine);
    h.clock.advance(15ms);
    ASSERT_TRUE(waiting.wait());
    EXPECT_FALSE(waiting.fired());
    ASSERT_TRUE(first.wait());
    queue_effect(*h.engine, Harness::config(), long_rule(), "a", 0, true, first.callback());
    ASSERT_TRUE(h.clock.await_waiting(1));
  }
}

TEST_F(BusyWorker, FiftyProducersAtOnceNeverPassTheLimit) {
  constexpr int kProducers = 50;
  auto settings = Harness::config();
  settings.max_queue = 10;
  std::vector<Done> done(kProducers);
  std::atomic<std::uint64_t> highest{0};
  std::barrier start(kProducers);
  std::vector<std::thread> producers;
  for (int i = 0; i < kProducers; ++i) {
    producers.emplace_back([&, i] {
      start.arrive_and_wait();
      queue_effect(*h.engine, settings, delay_rule("job", 1), "p", 0, true,
                   done[static_cast<std::size_t>(i)].callback());
      std::uint64_t seen = pending_jobs(*h.engine);
      std::uint64_t high = highest.load();
      while (seen > high && !highest.compare_exchange_weak(high, seen)) {
      }
    });
  }
  for (auto& p : producers) p.join();
  EXPECT_EQ(pending_jobs(*h.engine), 10u);
  EXPECT_LE(highest.load(), 10u);
  int refused = 0;
  for (auto& d : done) refused += d.calls();
  EXPECT_EQ(refused, 40);

  // The ten queued before the stop are dropped unrun; every producer heard exactly once.
  stop_and_drain();
  for (auto& d : done) {
    ASSERT_TRUE(d.wait());
    EXPECT_FALSE(d.fired());
  }
  ASSERT_TRUE(h.eventually([&] { return pending_jobs(*h.engine) == 0; }));
  for (auto& d : done) EXPECT_EQ(d.calls(), 1);
  EXPECT_EQ(first.calls(), 1);
  EXPECT_FALSE(first.fired());
}

TEST_F(BusyWorker, StopDropsQueuedJobsAndLogsOnceButTheNextJobRuns) {
  std::vector<Done> queued(5);
  std::atomic<int> fired_callbacks{0};
  for (auto& d : queued) {
    queue_effect(*h.engine, Harness::config(), delay_rule("q", 1), "x", 0, true, d.callback(),
                 [&] { ++fired_callbacks; });
  }
  stop_and_drain();
  for (auto& d : queued) {
    ASSERT_TRUE(d.wait());
    EXPECT_FALSE(d.fired());
  }
  EXPECT_EQ(fired_callbacks.load(), 0);
  const auto logs = h.logs();
  EXPECT_EQ(std::count(logs.begin(), logs.end(), LogLine{"info", "Everything stopped, queue cleared"}), 1);

  Done after;
  queue_effect(*h.engine, Harness::config(), Harness::rule("after", {}), "y", 0, true, after.callback(),
               [&] { ++fired_callbacks; });
  ASSERT_TRUE(after.wait());
  EXPECT_TRUE(after.fired());
  EXPECT_EQ(fired_callbacks.load(), 1);
}

TEST_F(BusyWorker, AClosedIntakeTellsTheQueuedJobsAtOnceAndTakesNoNewOne) {
  std::vector<Done> queued(3);
  for (auto& d : queued)
    queue_effect(*h.engine, Harness::config(), delay_rule("q", 1), "x", 0, true, d.callback());
  h.engine->close_intake();
  // Told before close_intake returns, with no wait on the worker, which is still busy.
  for (auto& d : queued) {
    EXPECT_EQ(d.calls(), 1);
    EXPECT_FALSE(d.fired());
  }
  EXPECT_EQ(pending_jobs(*h.engine), 0u);
  EXPECT_EQ(first.calls(), 0);
  Done late;
  bool late_fired = false;
  queue_effect(*h.engine, Harness::config(), delay_rule("late", 1), "y", 0, true, late.callback(),
               [&] { late_fired = true; });
  EXPECT_EQ(late.calls(), 1);
  EXPECT_FALSE(late.fired());
  h.engine->close_intake();
  stop_and_drain();
  EXPECT_FALSE(late_fired);
  EXPECT_EQ(pending_jobs(*h.engine), 0u);
}

TEST(Queue, JobsRunInOrderWithTheGapBetweenThem) {
  Harness h;
  auto settings = Harness::config();
  settings.gap_ms = 400;
  std::vector<std::pair<std::string, std::chrono::milliseconds>> starts;
  std::mutex m;
  std::vector<Done> done(3);
  for (int i = 0; i < 3; ++i) {
    queue_effect(*h.engine, settings, delay_rule("j" + std::to_string(i), 100), "w", 0, true,
                 done[static_cast<std::size_t>(i)].callback(), [&, i] {
                   std::lock_guard g(m);
                   starts.emplace_back("j" + std::to_string(i), h.clock.elapsed());
                 });
  }
  for (auto& d : done) ASSERT_TRUE(d.wait());
  ASSERT_EQ(starts.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(starts[i].first, "j" + std::to_string(i));
    EXPECT_EQ(starts[i].second - starts[0].second, std::chrono::milliseconds(500 * i));
  }
}

TEST(Queue, ADesktopThatTakesNoInputRefusesEveryJobWithItsReason) {
  Harness h;
  h.engine->shared().unavailable = "no XTEST";
  Done done;
  queue_effect(*h.engine, Harness::config(), Harness::rule("jump", {records::step::Key{.code = "Space"}}),
               "w", 0, true, done.callback());
  ASSERT_TRUE(done.wait());
  EXPECT_FALSE(done.fired());
  EXPECT_EQ(h.logs(),
            (std::vector<LogLine>{
                {"error", "\"jump\" didn't fire: keys and clicks cannot reach this desktop (no XTEST)"}}));
  EXPECT_EQ(pending_jobs(*h.engine), 0u);
}

TEST(Queue, PreDelayBecomesALeadingDelayCappedByTheWorker) {
  struct Case {
    std::uint32_t pre_delay;
    std::chrono::milliseconds took;
  };
  for (const Case c : {Case{0, 0ms}, Case{3000, 3000ms}, Case{90000, 60000ms}}) {
    Harness h;
    Done done;
    queue_effect(*h.engine, Harness::config(), Harness::rule("r", {}), "w", c.pre_delay, true,
                 done.callback());
    ASSERT_TRUE(done.wait());
    EXPECT_EQ(h.clock.elapsed(), c.took) << c.pre_delay;
  }
}

TEST(Queue, EngineEndTellsWhatIsLeftInTheQueue) {
  Done running, queued;
  {
    Harness h{TestClock::Mode::manual};
    queue_effect(*h.engine, Harness::config(), delay_rule("long", 60000), "a", 0, true, running.callback());
    ASSERT_TRUE(h.clock.await_waiting(1));
    queue_effect(*h.engine, Harness::config(), delay_rule("next", 1), "a", 0, true, queued.callback());
    std::thread advance([&] {
      // The worker's slice must end for it to see the engine going away.
      while (running.calls() == 0) {
        h.clock.advance(15ms);
        std::this_thread::sleep_for(1ms);
      }
    });
    h.engine.reset();
    advance.join();
  }
  EXPECT_EQ(running.calls(), 1);
  EXPECT_EQ(queued.calls(), 1);
  EXPECT_FALSE(queued.fired());
}

TEST(EngineEnd, PutsBackWhatTheRunningEffectsChangedThoughTheirTimersNeverRan) {
  Harness h{TestClock::Mode::manual};
  h.pc.pointer_speed.set_current(7);
  h.pc.monitors.set_monitors({{true, 0, 80, 100}});
  Done running;
  queue_effect(*h.engine, Harness::config(),
               Harness::rule("all", {step::MouseSpeed{.speed = 1, .seconds = 60.0f},
                                     step::Brightness{.level = 10, .seconds = 60.0f},
                                     step::Dim{.level = 70, .color = "#101010", .seconds = 60.0f},
                                     step::Block{.keyboard = true, .mouse = true, .seconds = 60.0f},
                                     step::Hold{.code = "KeyW", .mods = {}, .seconds = 60.0f}}),
               "a", 0, true, running.callback());
  ASSERT_TRUE(h.eventually([&] { return !h.pc.input.keys_down().empty(); }));
  ASSERT_EQ(h.pc.pointer_speed.current(), 1u);
  ASSERT_EQ(h.pc.monitors.writes().back(), (std::pair<std::size_t, std::uint32_t>{0, 10}));

  std::atomic<bool> ended{false};
  std::thread ticker([&] {
    // The held key's wait ends at its next slice on this clock.
    while (!ended) {
      h.clock.advance(15ms);
      std::this_thread::sleep_for(1ms);
    }
  });
  h.engine->end();
  ended = true;
  ticker.join();

  EXPECT_EQ(running.calls(), 1);
  EXPECT_EQ(h.pc.pointer_speed.current(), 7u);
  EXPECT_EQ(h.pc.monitors.writes().back(), (std::pair<std::size_t, std::uint32_t>{0, 80}));
  ASSERT_FALSE(h.dims().empty());
  EXPECT_EQ(h.dims().back().level, 0);
  EXPECT_TRUE(h.pc.input.keys_down().empty());
  EXPECT_FALSE(h.pc.blocker.floating(platform::DeviceClass::keyboard));
  EXPECT_FALSE(h.pc.blocker.floating(platform::DeviceClass::pointer));
  EXPECT_FALSE(h.engine->shared().saved_mouse_speed.has_value());
  EXPECT_FALSE(h.engine->shared().saved_brightness.has_value());

  // Ended: nothing more is taken, and a stop afterwards has nothing left to put back.
  Done after;
  queue_effect(*h.engine, Harness::config(), Harness::rule("after", {}), "b", 0, true, after.callback());
  EXPECT_EQ(after.calls(), 1);
  EXPECT_FALSE(after.fired());
  const auto writes = h.pc.monitors.writes().size();
  stop_all_effects(*h.engine);
  h.engine->end();
  EXPECT_EQ(h.pc.monitors.writes().size(), writes);
  EXPECT_EQ(h.pc.pointer_speed.current(), 7u);
}

// A monitor slow to take its brightness back holds the end only for what is left of it; the
// write-back still happens, on a thread of its own that holds nothing of the engine's shared state
// (its clock and callbacks go with the program while the monitor still has not answered).
TEST(EngineEnd, ASlowMonitorHoldsTheEndOnlyForItsLimit) {
  Harness h;
  h.pc.monitors.set_monitors({{true, 0, 30, 100}});
  {
    std::lock_guard lock(h.engine->shared().engine_lock);
    h.engine->shared().saved_brightness = std::vector<platform::MonitorBrightness>{{true, 0, 80, 100}};
  }
  std::mutex mutex;
  std::condition_variable changed;
  bool answer = false;
  h.pc.monitors.on_write([&] {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return answer; });
  });
  const auto began = std::chrono::steady_clock::now();
  EXPECT_FALSE(h.engine->end_within(50ms));
  EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
  EXPECT_TRUE(h.pc.monitors.writes().empty());
  const std::weak_ptr<EffectsShared> shared = h.engine->shared_handle();
  h.engine.reset();
  EXPECT_TRUE(shared.expired()) << "the late write-back keeps the shared state, and its clock, alive";
  {
    std::lock_guard lock(mutex);
    answer = true;
  }
  changed.notify_all();
  EXPECT_TRUE(h.eventually([&] { return !h.pc.monitors.writes().empty(); }));
  EXPECT_EQ(h.pc.monitors.writes(), (std::vector<std::pair<std::size_t, std::uint32_t>>{{0, 80}}));

  // A monitor that answers in time is waited for.
  Harness quick;
  quick.pc.monitors.set_monitors({{true, 0, 30, 100}});
  {
    std::lock_guard lock(quick.engine->shared().engine_lock);
    quick.engine->shared().saved_brightness = std::vector<platform::MonitorBrightness>{{true, 0, 70, 100}};
  }
  EXPECT_TRUE(quick.engine->end_within(5s));
  EXPECT_EQ(quick.pc.monitors.writes(), (std::vector<std::pair<std::size_t, std::uint32_t>>{{0, 70}}));
}

// A brightness step whose monitor is slow to answer when the program ends holds the end only for
// its limit too; the brightness from before it is put back after that write has landed.
TEST(EngineEnd, ABrightnessStepUnderWayHoldsTheEndOnlyForItsLimit) {
  Harness h;
  h.pc.monitors.set_monitors({{true, 0, 80, 100}});
  std::mutex mutex;
  std::condition_variable changed;
  bool writing = false;
  bool answer = false;
  h.pc.monitors.on_write([&] {
    std::unique_lock lock(mutex);
    writing = true;
    changed.notify_all();
    // Bounded, so that an end that waits for it still ends the test.
    changed.wait_for(lock, 10s, [&] { return answer; });
  });
  Done done;
  queue_effect(*h.engine, Harness::config(),
               Harness::rule("b", {records::step::Brightness{.level = 10, .seconds = 5.0f}}), "a", 0, true,
               done.callback());
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return writing; }));
  }
  const auto began = std::chrono::steady_clock::now();
  EXPECT_FALSE(h.engine->end_within(50ms));
  EXPECT_LT(std::chrono::steady_clock::now() - began, 3s) << "the end waited for the monitor";
  EXPECT_EQ(done.calls(), 1);
  {
    std::lock_guard lock(mutex);
    answer = true;
  }
  changed.notify_all();
  EXPECT_TRUE(h.eventually([&] { return h.pc.monitors.writes().size() == 2; }));
  EXPECT_EQ(h.pc.monitors.writes(), (std::vector<std::pair<std::size_t, std::uint32_t>>{{0, 10}, {0, 80}}));
}

}  // namespace
}  // namespace zt::effects
