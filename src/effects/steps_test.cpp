// What the steps send, and when: on the stepping clock every event carries its exact time.
#include "effects/steps.hpp"

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/start_thread.hpp"
#include "effects/short_tasks.hpp"
#include "effects/testing/harness.hpp"
#include "platform/fake/fake_clock.hpp"

namespace zt::effects {
namespace {

using namespace std::chrono_literals;
using platform::fake::InputEvent;
using platform::fake::TestClock;
using testing::Done;
using testing::Harness;
using testing::LogLine;
namespace step = records::step;

// One key event: its Linux key code, down or up, and the clock time at which it was sent.
struct Sent {
  std::uint16_t code;
  bool press;
  std::chrono::milliseconds at;
  friend bool operator==(const Sent&, const Sent&) = default;
  // Makes a failed comparison readable, for example "16 down @140".
  friend std::ostream& operator<<(std::ostream& o, const Sent& s) {
    return o << s.code << (s.press ? " down @" : " up @") << s.at.count();
  }
};

// Key events only, in the order sent; mouse buttons are left out.
std::vector<Sent> keys(const Harness& h) {
  std::vector<Sent> out;
  for (const auto& e : h.pc.input.events()) {
    if (e.kind == InputEvent::Kind::key) out.push_back({e.code, e.press, e.at});
  }
  return out;
}

// The times of the downs, of keys or, when asked, of mouse buttons. The distance between two of
// them is the period from start to start.
std::vector<std::chrono::milliseconds> press_times(const Harness& h, bool buttons = false) {
  std::vector<std::chrono::milliseconds> out;
  for (const auto& e : h.pc.input.events()) {
    if (e.press && (buttons ? e.kind == InputEvent::Kind::button : e.kind == InputEvent::Kind::key)) {
      out.push_back(e.at);
    }
  }
  return out;
}

// Each press takes the 40 ms hold, and the gap of 100 counts from its end, so the second begins at
// 140 and ends at 180.
TEST(KeyStep, ModifiersWrapEveryPressAndPausesFollowOnlyBetweenPresses) {
  Harness h;
  ASSERT_TRUE(h.run(Harness::rule(
      "k",
      {step::Key{
          .code = "KeyQ", .mods = {"shift", "Shift", "ctrl"}, .hold_ms = 40, .repeat = 2, .gap_ms = 100}})));
  // "Shift" is no modifier name; left Shift goes down first and comes up last.
  const std::vector<Sent> want = {
      {KEY_LEFTSHIFT, true, 0ms},   {KEY_LEFTCTRL, true, 0ms},    {KEY_Q, true, 0ms},
      {KEY_Q, false, 40ms},         {KEY_LEFTCTRL, false, 40ms},  {KEY_LEFTSHIFT, false, 40ms},
      {KEY_LEFTSHIFT, true, 140ms}, {KEY_LEFTCTRL, true, 140ms},  {KEY_Q, true, 140ms},
      {KEY_Q, false, 180ms},        {KEY_LEFTCTRL, false, 180ms}, {KEY_LEFTSHIFT, false, 180ms},
  };
  EXPECT_EQ(keys(h), want);
  EXPECT_EQ(h.clock.elapsed(), 180ms);  // no pause after the last press
}

TEST(KeyStep, HoldAndRepeatAreClamped) {
  struct Case {
    std::uint32_t hold_ms, repeat;
    std::size_t presses;
    std::chrono::milliseconds hold;
  };
  // A hold of 0 counts as 1 ms and 20000 as 10000; a repeat of 0 counts as 1 and 80 as 50.
  for (const Case c :
       {Case{0, 1, 1, 1ms}, Case{20000, 1, 1, 10000ms}, Case{40, 0, 1, 40ms}, Case{1, 80, 50, 1ms}}) {
    Harness h;
    ASSERT_TRUE(h.run(Harness::rule(
        "k", {step::Key{.code = "KeyA", .hold_ms = c.hold_ms, .repeat = c.repeat, .gap_ms = 0}})));
    const auto sent = keys(h);
    // Each press is one down and one up, as no modifiers are given.
    ASSERT_EQ(sent.size(), 2 * c.presses) << c.hold_ms << "/" << c.repeat;
    EXPECT_EQ(sent[1].at - sent[0].at, c.hold);
  }
}

// A press may start only before the end. In 1 s, a 5 ms period starts 200 presses from 0 to 995, a
// 40 ms hold gives 25, and a gap of 300 gives 0, 300, 600 and 900. With 120 s and a period of 60 s
// the third would start exactly at the end, so there are two.
TEST(KeyStep, RepeatForATimeKeepsItsPeriodStartToStart) {
  struct Case {
    float for_s;
    std::uint32_t gap_ms, hold_ms;
    std::chrono::milliseconds period;
    std::size_t presses;
  };
  // gap 0 is a 5 ms period; a hold longer than the period starts each press as the last one ends;
  // 500 s runs for 120 s.
  for (const Case c : {Case{1.0f, 0, 1, 5ms, 200}, Case{1.0f, 0, 40, 40ms, 25}, Case{1.0f, 300, 40, 300ms, 4},
                       Case{500.0f, 60000, 1, 60000ms, 2}}) {
    Harness h;
    ASSERT_TRUE(h.run(Harness::rule(
        "k", {step::Key{.code = "KeyA", .hold_ms = c.hold_ms, .gap_ms = c.gap_ms, .for_s = c.for_s}})));
    const auto starts = press_times(h);
    ASSERT_EQ(starts.size(), c.presses) << c.for_s << "/" << c.gap_ms << "/" << c.hold_ms;
    for (std::size_t i = 1; i < starts.size(); ++i) EXPECT_EQ(starts[i] - starts[i - 1], c.period);
  }
}

TEST(KeyStep, UnknownKeyIsLoggedAndTheEffectGoesOn) {
  Harness h;
  ASSERT_TRUE(h.run(Harness::rule(
      "k", {step::Key{.code = "Keyq"}, step::Key{.code = "KeyB"}, step::Hold{.code = "KeyC"}})));
  // Index 0 is the line that the effect fired. Names are matched with their case, so "Keyq" is
  // unknown where "KeyQ" is not.
  EXPECT_EQ(h.logs()[1], (LogLine{"error", "Unknown key Keyq"}));
  // KeyB and the held KeyC still go down after the unknown key.
  EXPECT_EQ(press_times(h).size(), 2u);
}

TEST(KeyStep, EnterAndNumpadEnterAreTwoKeysAlsoWhenAStopLetsThemGo) {
  Harness h;
  ASSERT_TRUE(h.run(Harness::rule("k", {step::Key{.code = "Enter"}, step::Key{.code = "NumpadEnter"}})));
  const auto sent = keys(h);
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0].code, KEY_ENTER);
  // Index 1 is the release of Enter, so the second key goes down at index 2.
  EXPECT_EQ(sent[2].code, KEY_KPENTER);

  // A held NumpadEnter is let go as NumpadEnter.
  h.engine->shared().inputs.send_key(*key_input_for_name("NumpadEnter"), true);
  h.engine->shared().inputs.send_key(*key_input_for_name("ControlLeft"), true);
  h.engine->shared().inputs.send_key(KeyInput{0xA2, false}, true);  // "ctrl" too: one record
  stop_all_effects(*h.engine);
  EXPECT_TRUE(h.pc.input.keys_down().empty());
  EXPECT_TRUE(h.engine->shared().inputs.held_keys().empty());
  const auto after = keys(h);
  // Four events from the effect, three downs sent by hand and two releases. Left Control went down
  // twice but is recorded once, so it comes up once.
  ASSERT_EQ(after.size(), 4u + 3u + 2u);
  // Let go in ascending order of the key: NumpadEnter (0x0D) first, left Control (0xA2) once.
  EXPECT_EQ(after[7], (Sent{KEY_KPENTER, false, after[7].at}));
  EXPECT_EQ(after[8], (Sent{KEY_LEFTCTRL, false, after[8].at}));
}

// The hold is tried as the last step and with another step after it. The run checks for a stop
// only before a step, so the effect counts as fired in the first case and not in the second.
TEST(HoldStep, AStopMidHoldLetsEverythingGoAndEndsTheEffect) {
  for (bool hold_is_last : {false, true}) {
    Harness h;
    std::vector<records::Step> steps = {step::Click{.button = "right", .repeat = 1},
                                        step::Hold{.code = "KeyW", .mods = {"ctrl"}, .seconds = 10.0f}};
    if (!hold_is_last) steps.push_back(step::Key{.code = "KeyE"});
    // The stop comes from another thread the moment W goes down, with a button still recorded held.
    h.pc.input.on_event([&](const InputEvent& e) {
      if (e.kind == InputEvent::Kind::key && e.code == KEY_W && e.press) {
        // Nothing in the effect would release this button, so only the stop can let it go.
        h.engine->shared().inputs.send_mouse_button("x1", true);
        // Joined inside the callback, so the stop is complete before the sending of W returns and
        // the hold begins.
        std::thread([&] { stop_all_effects(*h.engine); }).join();
      }
    });
    const bool fired = h.run(Harness::rule("hold", steps));
    EXPECT_EQ(fired, hold_is_last);
    EXPECT_TRUE(h.pc.input.keys_down().empty());
    EXPECT_TRUE(h.pc.input.buttons_down().empty());
    const auto sent = keys(h);
    // The step after the stopped hold must never be sent.
    EXPECT_TRUE(std::none_of(sent.begin(), sent.end(), [](const Sent& s) { return s.code == KEY_E; }));
    EXPECT_LT(h.clock.elapsed(), 100ms);  // the hold ended within a slice, not after 10 s
  }
}

// A single click holds side buttons for 50 ms and others for 25. In a series half the gap is the
// limit: gap 20 gives 10 ms, and gaps 1 and 0 give the least, 1 ms. The name "back" is expected to
// arrive as button 1, like "left", and a repeat of 80 stops at 50.
TEST(ClickStep, PressTimesAndCounts) {
  struct Case {
    std::string button;
    std::uint32_t repeat, gap_ms;
    std::size_t clicks;
    std::chrono::milliseconds press;
    unsigned x_button;
  };
  for (const Case& c :
       {Case{"x1", 1, 100, 1, 50ms, 8}, Case{"x2", 3, 20, 3, 10ms, 9}, Case{"left", 3, 1, 3, 1ms, 1},
        Case{"back", 0, 100, 1, 25ms, 1}, Case{"right", 80, 0, 50, 1ms, 3}}) {
    Harness h;
    ASSERT_TRUE(
        h.run(Harness::rule("c", {step::Click{.button = c.button, .repeat = c.repeat, .gap_ms = c.gap_ms}})));
    const auto events = h.pc.input.events();
    ASSERT_EQ(events.size(), 2 * c.clicks) << c.button;
    EXPECT_EQ(events[0].button, c.x_button);
    EXPECT_EQ(events[1].at - events[0].at, c.press) << c.button;
    // Each down was matched by an up, so nothing is left for a stop to release.
    EXPECT_TRUE(h.engine->shared().inputs.held_buttons().empty());
  }
}

TEST(ClickStep, WheelTurnsNotchesAndHoldsNothing) {
  Harness h;
  ASSERT_TRUE(h.run(Harness::rule("w", {step::Click{.button = "wheel_up", .repeat = 3, .gap_ms = 10}})));
  const auto events = h.pc.input.events();
  // Three notches, each sent as a down and an up of button 4.
  ASSERT_EQ(events.size(), 6u);
  for (const auto& e : events) EXPECT_EQ(e.button, 4u);
  EXPECT_TRUE(h.pc.input.buttons_down().empty());
  EXPECT_TRUE(h.engine->shared().inputs.held_buttons().empty());
}

// NaN and -3 become 0 and are then raised to the lower limit, giving 50 and 100 ms. Infinity gives
// 0 and not the upper limit, because it is replaced before the clamp. The fraction of 1234.5 ms is
// cut off, not rounded.
TEST(Durations, NonFiniteAndNegativeSecondsCountAsZeroBeforeTheClamp) {
  EXPECT_EQ(ms_from_seconds(std::numeric_limits<float>::quiet_NaN(), 0.05f, 120.0f), 50u);
  EXPECT_EQ(ms_from_seconds(-3.0f, 0.1f, 120.0f), 100u);
  EXPECT_EQ(ms_from_seconds(std::numeric_limits<float>::infinity(), 0.0f, 120.0f), 0u);
  EXPECT_EQ(ms_from_seconds(1.2345f, 0.0f, 120.0f), 1234u);
  EXPECT_EQ(ms_from_seconds(500.0f, 0.0f, 120.0f), 120000u);
}

// Two programs have windows, and only the second is on the list of games. Each test chooses what
// is in front and how long to wait.
struct GameWait : ::testing::Test {
  Harness h;
  // Built by a lambda so that the settings start from the harness defaults and a test can still
  // change the wait.
  records::Config settings = [] {
    auto c = Harness::config();
    c.game_exe = "cs2.exe, Dota2.exe";
    c.game_wait_s = 0;
    return c;
  }();

  void SetUp() override {
    h.pc.windows.set_windows({{.id = 1, .pid = 10, .exe = "firefox"}, {.id = 2, .pid = 20, .exe = "dota2"}});
  }
};

// With 0 s the deadline has passed right after the first look, so the log gets the waiting line
// and the skip line at once. The fire callback belongs to a fired effect and must stay silent.
TEST_F(GameWait, GivesUpAtOnceWithZeroSecondsAndNeverFires) {
  h.pc.windows.set_foreground(platform::WindowId{1});
  bool fired_callback = false;
  Done done;
  queue_effect(*h.engine, settings, Harness::rule("r", {}), "w", 0, false, done.callback(),
               [&] { fired_callback = true; });
  ASSERT_TRUE(done.wait());
  EXPECT_FALSE(done.fired());
  EXPECT_FALSE(fired_callback);
  EXPECT_EQ(h.logs(), (std::vector<LogLine>{{"info", "\"r\" waits for cs2.exe to be in front"},
                                            {"skip", "\"r\" didn't fire: cs2.exe isn't in front"}}));
}

// The front window is looked at every 250 ms, so the change at 3000 ms is seen by the thirteenth
// look, without delay, and the key goes down at exactly that time.
TEST_F(GameWait, FiresWhenEitherProgramComesToTheFront) {
  settings.game_wait_s = 20;
  // The native build's name matches "Dota2.exe"; it comes to the front after 3 s.
  h.pc.windows.set_foreground(std::function<std::optional<platform::WindowId>()>(
      [&]() -> std::optional<platform::WindowId> { return h.clock.elapsed() >= 3000ms ? 2 : 1; }));
  Done done;
  queue_effect(*h.engine, settings, Harness::rule("r", {step::Key{.code = "KeyA"}}), "w", 0, false,
               done.callback());
  ASSERT_TRUE(done.wait());
  EXPECT_TRUE(done.fired());
  ASSERT_EQ(press_times(h).size(), 1u);
  EXPECT_EQ(press_times(h)[0], 3000ms);
  EXPECT_EQ(h.logs().size(), 2u);  // waiting once, then fired
}

TEST_F(GameWait, GivesUpAfterTheWaitAndAStopDuringItLogsNothing) {
  settings.game_wait_s = 2;
  h.pc.windows.set_foreground(std::optional<platform::WindowId>{});
  EXPECT_FALSE(h.run(Harness::rule("r", {}), settings, false));
  // The wait can't end before its 2 s; the upper bound leaves room for one more look of 250 ms.
  EXPECT_GE(h.clock.elapsed(), 2000ms);
  EXPECT_LT(h.clock.elapsed(), 2300ms);
  EXPECT_EQ(h.logs().back().kind, "skip");

  settings.game_wait_s = 20;
  h.pc.windows.set_foreground(
      std::function<std::optional<platform::WindowId>()>([&]() -> std::optional<platform::WindowId> {
        // The clock goes on from the first wait, so 4000 ms falls well inside the second, which
        // may last 20 s. Joining lets the stop finish before the look returns.
        if (h.clock.elapsed() >= 4000ms) std::thread([&] { stop_all_effects(*h.engine); }).join();
        return std::nullopt;
      }));
  EXPECT_FALSE(h.run(Harness::rule("s", {}), settings, false));
  const auto logs = h.logs();
  // The stop's own message is the last line: the cut wait adds nothing after it.
  EXPECT_EQ(logs.back(), (LogLine{"info", "Everything stopped, queue cleared"}));
  // The single skip comes from the first effect, which ran out of time.
  EXPECT_EQ(std::count_if(logs.begin(), logs.end(), [](const LogLine& l) { return l.kind == "skip"; }), 1);
}

// The first dim would end at 5000 ms and the second at 2000. The second replaced the first, so its
// timer alone clears the screen, and the first does nothing when it wakes.
TEST(DimStep, TheLastDimsTimerClearsAndEarlierOnesDoNothing) {
  Harness h{TestClock::Mode::manual};
  ASSERT_TRUE(h.run(Harness::rule("d", {step::Dim{.level = 150, .color = "#102030", .seconds = 5.0f},
                                        step::Dim{.level = 40, .seconds = 2.0f}})));
  // Both timers must be asleep before time moves, so that neither can miss its deadline.
  ASSERT_TRUE(h.clock.await_waiting(2));
  h.clock.advance(1999ms);
  h.clock.advance(0ms);
  EXPECT_EQ(h.dims().size(), 2u);
  h.clock.advance(1ms);
  // The clear comes from the timer's own thread, so it needs some real time after the advance.
  ASSERT_TRUE(h.eventually([&] { return h.dims().size() == 3; }));
  h.clock.advance(5000ms);
  std::this_thread::sleep_for(20ms);
  // A level of 150 is sent as 100, and the dim without a colour is sent as black. The clear
  // carries the longer fade of 600 ms.
  const std::vector<testing::DimCall> want = {
      {100, "#102030", 250, 0ms}, {40, "#000000", 250, 0ms}, {0, "#000000", 600, 2000ms}};
  EXPECT_EQ(h.dims(), want);

  // A stop fades out over 150 ms and disarms the timer of a dim before it.
  ASSERT_TRUE(h.run(Harness::rule("d", {step::Dim{.level = 50, .seconds = 5.0f}})));
  stop_all_effects(*h.engine);
  // Passes the stopped dim's deadline, 5 s after 7000 ms; a timer still armed would add a sixth
  // call.
  h.clock.advance(6000ms);
  std::this_thread::sleep_for(20ms);
  const auto dims = h.dims();
  ASSERT_EQ(dims.size(), 5u);
  EXPECT_EQ(dims[4], (testing::DimCall{0, "#000000", 150, 7000ms}));
}

// The size of 200 must arrive unchanged, since the step checks only that a file is given and
// leaves limits to the receiver.
TEST(MediaStep, NeedsAFileAndIsPassedOnAsGiven) {
  Harness h;
  records::Media clip{.file = "a.mp4", .name = "A", .pos = "tl", .size = 200, .seconds = 3.0f, .volume = 10};
  ASSERT_TRUE(h.run(Harness::rule("m", {records::Media{}, clip})));
  EXPECT_EQ(h.logs()[1], (LogLine{"error", "No file chosen in the media step"}));
  ASSERT_EQ(h.media().size(), 1u);
  EXPECT_EQ(h.media()[0], clip);
  stop_all_effects(*h.engine);
  // A stop reaches the media callback as an empty value, which tells the receiver to clear.
  EXPECT_EQ(h.media().back(), std::nullopt);
}

// A short job the system has no thread for is dropped alone; the next one runs, and the end both
// cuts its wait and joins it.
TEST(ShortTasks, AJobWithoutAThreadIsDroppedAloneAndTheRestAreJoined) {
  platform::fake::FakeClock clock;
  ShortTasks tasks(clock);
  std::atomic<int> ran{0};
  failing_thread_starts = 1;
  EXPECT_FALSE(tasks.spawn("refused", [&] { ran += 1; }));
  EXPECT_TRUE(tasks.spawn("waits", [&] {
    // A wait answers false only when the tasks are closing, so the 10 shows that close() cut the
    // hour short.
    if (!tasks.wait(std::chrono::hours(1))) ran += 10;
  }));
  tasks.close();
  // Can be read at once, because close() has joined the threads.
  EXPECT_EQ(ran.load(), 10);
  // Closing is final: a later job is dropped and its 100 is never added.
  EXPECT_FALSE(tasks.spawn("late", [&] { ran += 100; }));
}

}  // namespace
}  // namespace zt::effects
