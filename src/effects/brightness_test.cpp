// Brightness: the arithmetic, the saved values, overlapping steps and the stop.
#include "effects/brightness.hpp"

#include <gtest/gtest.h>

#include "effects/testing/harness.hpp"

namespace zt::effects {
namespace {

using namespace std::chrono_literals;
using platform::MonitorBrightness;
using platform::fake::TestClock;
using testing::Harness;
using testing::LogLine;
namespace step = records::step;
using Writes = std::vector<std::pair<std::size_t, std::uint32_t>>;

TEST(Brightness, LevelIsAShareOfEachMonitorsRange) {
  struct Case {
    std::uint8_t level;
    std::uint32_t value;
  };
  for (const Case c : {Case{0, 10}, Case{50, 50}, Case{200, 90}, Case{33, 36}}) {
    platform::fake::FakeMonitors monitors;
    monitors.set_monitors({{true, 10, 70, 90}});
    EXPECT_EQ(set_monitor_brightness(monitors, c.level, monitors.read_brightness()), 1u);
    EXPECT_EQ(monitors.writes(), (Writes{{0, c.value}})) << int{c.level};
  }
}

struct BrightnessSteps : ::testing::Test {
  Harness h{TestClock::Mode::manual};
  void step_at(std::uint8_t level, float seconds) {
    ASSERT_TRUE(h.run(Harness::rule("b", {step::Brightness{.level = level, .seconds = seconds}})));
  }
  // Waits until the timer threads have had the time just given to them.
  void settle() { std::this_thread::sleep_for(30ms); }
};

TEST_F(BrightnessSteps, OnlyAnsweringMonitorsAreSetAndTheLastTimerRestores) {
  h.pc.monitors.set_monitors({{false, 0, 0, 0}, {true, 0, 80, 100}});
  step_at(20, 10.0f);
  h.clock.advance(2000ms);
  step_at(50, 5.0f);
  EXPECT_EQ(h.pc.monitors.writes(), (Writes{{1, 20}, {1, 50}}));
  EXPECT_EQ(h.pc.monitors.reads(), 1);  // the second step kept the values of before the first
  h.clock.advance(4999ms);
  settle();
  EXPECT_EQ(h.pc.monitors.writes().size(), 2u);
  h.clock.advance(1ms);
  ASSERT_TRUE(h.eventually([&] { return h.pc.monitors.writes().size() == 3; }));
  EXPECT_EQ(h.pc.monitors.writes().back(), (std::pair<std::size_t, std::uint32_t>{1, 80}));
  h.clock.advance(5000ms);  // the first step's 10 s: its timer was disarmed
  settle();
  EXPECT_EQ(h.pc.monitors.writes().size(), 3u);
  EXPECT_TRUE(h.logs().size() == 2u);  // two "fired", no error
}

TEST_F(BrightnessSteps, NoMonitorAnsweringLogsAndSavesNothing) {
  h.pc.monitors.set_monitors({});
  step_at(20, 5.0f);
  EXPECT_EQ(
      h.logs().back(),
      (LogLine{"error",
               "The monitor refused the brightness: it has no DDC/CI or it's off in the monitor's menu"}));
  EXPECT_FALSE(h.engine->shared().saved_brightness.has_value());
  EXPECT_EQ(count_ddc_monitors(h.pc.monitors), 0u);
}

TEST_F(BrightnessSteps, AStopRestoresAtOnceAndTheTimerThenDoesNothing) {
  h.pc.monitors.set_monitors({{true, 0, 70, 100}, {true, 0, 40, 100}});
  EXPECT_EQ(count_ddc_monitors(h.pc.monitors), 2u);
  step_at(10, 5.0f);
  stop_all_effects(*h.engine);
  ASSERT_TRUE(h.eventually([&] { return h.pc.monitors.writes().size() == 4; }));
  EXPECT_EQ(h.pc.monitors.writes(), (Writes{{0, 10}, {1, 10}, {0, 70}, {1, 40}}));
  h.clock.advance(6000ms);
  settle();
  EXPECT_EQ(h.pc.monitors.writes().size(), 4u);
  // A second stop finds nothing saved.
  stop_all_effects(*h.engine);
  settle();
  EXPECT_EQ(h.pc.monitors.writes().size(), 4u);
}

TEST_F(BrightnessSteps, ARefusedStepStillBringsBackWhatAnEarlierStepChanged) {
  h.pc.monitors.set_monitors({{true, 0, 70, 100}});
  step_at(10, 10.0f);
  // The monitor stops answering; the second step's refusal disarms the first timer by its token,
  // so its own timer must restore the saved value.
  h.pc.monitors.set_monitors({{false, 0, 10, 100}});
  step_at(50, 2.0f);
  EXPECT_EQ(h.logs().back().kind, "error");
  h.pc.monitors.set_monitors({{true, 0, 10, 100}});
  h.clock.advance(2000ms);
  ASSERT_TRUE(h.eventually([&] { return h.pc.monitors.monitors()[0].current == 70; }));
}

}  // namespace
}  // namespace zt::effects
