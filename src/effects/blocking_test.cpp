// Input blocking: the allowed keys, what passes a block, and when the block thread floats what.
#include "effects/blocking.hpp"

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include "effects/steps.hpp"
#include "effects/testing/harness.hpp"

namespace zt::effects {
namespace {

using namespace std::chrono_literals;
using platform::DeviceClass;
using platform::PhysicalEvent;
using platform::fake::TestClock;
using testing::Done;
using testing::Harness;
namespace step = records::step;
using K = PhysicalEvent::Kind;

// The lists are compared in order: keys follow the text, and each modifier adds its whole group of
// codes. "Alt+Q" gives three codes for Alt and then 0x51.
TEST(AllowKeys, StopHotkeyTexts) {
  struct Case {
    const char* hotkey;
    std::vector<std::uint32_t> keys;
  };
  // The text with spaces and a trailing plus sign shows that pieces are trimmed and empty ones
  // ignored.
  const Case cases[] = {
      {"Ctrl+Shift+End", {0x11, 0xA2, 0xA3, 0x10, 0xA0, 0xA1, 0x23}},
      {"Alt+Q", {0x12, 0xA4, 0xA5, 0x51}},
      {"CmdOrCtrl+F5", {0x11, 0xA2, 0xA3, 0x74}},
      {" super + 7 + ", {0x5B, 0x5C, 0x37}},
      {"Ctrl+end+Nope", {0x11, 0xA2, 0xA3}},  // key names keep their case: "end" is none
  };
  for (const auto& c : cases) EXPECT_EQ(parse_block_allow_keys(c.hotkey), c.keys) << c.hotkey;
}

// Checks the decision alone, with no engine or thread: each row gives an event, the two block
// flags and the expected answer.
TEST(AllowKeys, WhatPassesABlock) {
  const std::vector<std::uint32_t> allow = parse_block_allow_keys("Ctrl+Shift+End");
  struct Case {
    PhysicalEvent event;
    bool keyboard_blocked, mouse_blocked, passes;
  };
  // The right Ctrl key passes because the allowed list holds the codes of both sides. The rows
  // with only one device blocked show that a keyboard block leaves the mouse alone, and the
  // reverse.
  const Case cases[] = {
      {{.kind = K::key_press, .evdev_code = KEY_A}, true, false, false},
      {{.kind = K::key_release, .evdev_code = KEY_A}, true, false, true},  // held before the block
      {{.kind = K::key_press, .evdev_code = KEY_RIGHTCTRL}, true, false, true},
      {{.kind = K::key_press, .evdev_code = KEY_END}, true, false, true},
      {{.kind = K::key_press, .evdev_code = KEY_A}, false, true, true},
      {{.kind = K::button_press, .button = 1}, false, true, false},
      {{.kind = K::button_press, .button = 4}, false, true, false},  // the wheel
      {{.kind = K::motion, .dx = 3}, false, true, false},
      {{.kind = K::button_release, .button = 3}, false, true, true},
      {{.kind = K::motion, .dx = 3}, true, false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(physical_event_passes(c.event, c.keyboard_blocked, c.mouse_blocked, allow), c.passes)
        << static_cast<int>(c.event.kind) << " " << c.event.evdev_code << " " << c.event.button;
  }
}

// Time is manual here, so the deadlines can be compared exactly.
TEST(BlockDeadlines, AShorterBlockNeverShortensALongerOne) {
  Harness h{TestClock::Mode::manual};
  auto& block = h.engine->shared().block;
  ASSERT_TRUE(h.run(Harness::rule("b", {step::Block{.keyboard = true, .seconds = 5.0f}})));
  const std::uint64_t first = block.block_keyboard_until;
  h.clock.advance(1000ms);
  // This block would end 3 s after the start, 1 s passed plus 2 s of its own, while the first one
  // lasts until 5 s. The deadline must therefore stay where it was.
  ASSERT_TRUE(h.run(Harness::rule("b", {step::Block{.keyboard = true, .seconds = 2.0f}})));
  EXPECT_EQ(block.block_keyboard_until, first);
  // A keyboard block leaves the mouse deadline at 0, which means none.
  EXPECT_EQ(block.block_mouse_until, 0u);
  // The last blocked millisecond is the one before the deadline.
  EXPECT_TRUE(block.keyboard_blocked(first - 1));
  EXPECT_FALSE(block.keyboard_blocked(first));
  stop_all_effects(*h.engine);
  // The clock has not reached the first deadline, so it is the stop that ended the block.
  EXPECT_FALSE(block.block_deadline_ahead());
}

// Runs the engine on a manual clock and asks the fake blocker which devices are floated. The block
// thread works on its own, so the tests wait with `eventually` for a device to change.
struct BlockThread : ::testing::Test {
  Harness h{TestClock::Mode::manual};
  bool floating(DeviceClass c) { return h.pc.blocker.floating(c); }
};

TEST_F(BlockThread, KeyboardBlockFloatsOnlyTheKeyboardAndLetsReleasesAndTheStopKeysThrough) {
  // The stop hotkey must be applied before the block, because its keys are the only presses
  // expected to pass.
  apply_effects_settings(*h.engine, [] {
    auto c = Harness::config();
    c.kill_hotkey = "Ctrl+Shift+End";
    return c;
  }());
  ASSERT_TRUE(h.run(Harness::rule("b", {step::Block{.keyboard = true, .seconds = 5.0f}})));
  ASSERT_TRUE(h.eventually([&] { return floating(DeviceClass::keyboard); }));
  EXPECT_FALSE(floating(DeviceClass::pointer));
  // A press that must be stopped, a release that must pass although its key is not in the hotkey,
  // and two presses from the hotkey.
  h.pc.blocker.push({{.kind = K::key_press, .evdev_code = KEY_A},
                     {.kind = K::key_release, .evdev_code = KEY_B},
                     {.kind = K::key_press, .evdev_code = KEY_LEFTCTRL},
                     {.kind = K::key_press, .evdev_code = KEY_END}});
  // Forwarding happens on the block thread, so the result is read only after it has taken all the
  // events.
  ASSERT_TRUE(h.pc.blocker.await_drained());
  const std::vector<PhysicalEvent> passed = {{.kind = K::key_release, .evdev_code = KEY_B},
                                             {.kind = K::key_press, .evdev_code = KEY_LEFTCTRL},
                                             {.kind = K::key_press, .evdev_code = KEY_END}};
  // Only the press of A is missing, and the others keep their order.
  EXPECT_EQ(h.pc.blocker.forwarded(), passed);
  // The block outlives its effect and ends on its own.
  h.clock.advance(4999ms);
  // A real pause, since the manual clock does not move by itself: it gives the block thread time
  // to let go too early, 1 ms before the end.
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(floating(DeviceClass::keyboard));
  h.clock.advance(1ms);
  // The last millisecond completes the 5 s, and the thread ends when no deadline is ahead.
  ASSERT_TRUE(h.eventually([&] { return !h.engine->shared().block.hook_thread_running; }));
  // One float and one attach: the keyboard was not released and taken again in between, and the
  // pointer was never touched.
  EXPECT_EQ(h.pc.blocker.changes(), (std::vector<std::string>{"float keyboard", "attach keyboard"}));
}

TEST_F(BlockThread, AStopEndsEveryBlockAtOnce) {
  // The clock is never advanced in this test, so the 60 s cannot run out and only the stop can end
  // the block.
  ASSERT_TRUE(h.run(Harness::rule("b", {step::Block{.keyboard = true, .mouse = true, .seconds = 60.0f}})));
  ASSERT_TRUE(
      h.eventually([&] { return floating(DeviceClass::keyboard) && floating(DeviceClass::pointer); }));
  stop_all_effects(*h.engine);
  ASSERT_TRUE(
      h.eventually([&] { return !floating(DeviceClass::keyboard) && !floating(DeviceClass::pointer); }));
}

TEST_F(BlockThread, StepsGuardTheirOwnDeviceWhileTheyRunAndTheWholeRuleBlocksBoth) {
  Done done;
  // The rule has no block step, so the keyboard is floated by the guard of the hold step alone.
  queue_effect(*h.engine, Harness::config(),
               Harness::rule("k", {step::Hold{.code = "KeyW", .seconds = 1.0f}}), "w", 0, true,
               done.callback());
  ASSERT_TRUE(h.eventually([&] { return floating(DeviceClass::keyboard); }));
  EXPECT_FALSE(floating(DeviceClass::pointer));
  // The guard floats the device before the step starts its hold: time moved earlier would pass
  // before the hold's deadline is taken, and the hold would wait for a second that never comes.
  ASSERT_TRUE(h.clock.await_waiting(1));
  h.clock.advance(1000ms);
  ASSERT_TRUE(done.wait());
  // The guard ends with its step, but the block thread needs a moment to attach the keyboard
  // again.
  ASSERT_TRUE(h.eventually([&] { return !floating(DeviceClass::keyboard); }));

  // A delay guards no device, so both devices being floated can only come from `block_input`.
  auto rule = Harness::rule("all", {step::Delay{1000}});
  rule.block_input = true;
  Done all;
  queue_effect(*h.engine, Harness::config(), rule, "w", 0, true, all.callback());
  ASSERT_TRUE(
      h.eventually([&] { return floating(DeviceClass::keyboard) && floating(DeviceClass::pointer); }));
  // As with the hold, time may move only once the delay is waiting on the clock.
  ASSERT_TRUE(h.clock.await_waiting(1));
  h.clock.advance(1000ms);
  ASSERT_TRUE(all.wait());
  ASSERT_TRUE(
      h.eventually([&] { return !floating(DeviceClass::keyboard) && !floating(DeviceClass::pointer); }));
}

TEST_F(BlockThread, NoBlockFloatsNothing) {
  // The block step names neither the keyboard nor the mouse, so it sets no deadline that would
  // need the thread.
  ASSERT_TRUE(h.run(Harness::rule("n", {step::Delay{0}, step::Block{}})));
  // There is no event to wait for when nothing should happen, so a short real pause gives a
  // wrongly started thread time to show itself.
  std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(h.pc.blocker.changes().empty());
  EXPECT_FALSE(h.engine->shared().block.hook_thread_running);
}

}  // namespace
}  // namespace zt::effects
