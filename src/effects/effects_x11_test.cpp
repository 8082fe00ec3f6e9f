// The effects engine on the real PC facilities, seen by an observer client on the test display.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/owned_threads.hpp"
#include "effects/engine.hpp"
#include "effects/testing/harness.hpp"
#include "platform/fake/pc/test_clock.hpp"
#include "platform/linux/pc/testing/x_desktop.hpp"
#include "platform/linux/pc/testing/x_observer.hpp"

namespace zt::effects {
namespace {

using namespace std::chrono_literals;
using platform::x11::testing::ObservedEvent;
using platform::x11::testing::TestProgram;
using platform::x11::testing::XDesktop;
using platform::x11::testing::XObserver;
using testing::Done;
using testing::LogLine;
namespace step = records::step;

constexpr unsigned kX = 8;  // X key code = evdev code + 8
constexpr unsigned kKeyA = 30 + kX, kShiftL = 42 + kX, kKeyW = 17 + kX, kCtrlL = 29 + kX, kEnter = 28 + kX,
                   kKpEnter = 96 + kX;

std::string state_file() {
  return (std::filesystem::temp_directory_path() / ("zt-floated-e-" + std::to_string(getpid()))).string();
}

struct XEffects : ::testing::Test {
  XDesktop desk{ZT_INPUT_WATCHDOG, state_file()};
  XObserver observer;
  std::mutex mutex;
  std::vector<LogLine> logs;
  std::unique_ptr<EffectsEngine> engine;

  void SetUp() override {
    testing::load_english_messages();
    start(desk.clock);
  }
  void TearDown() override { engine.reset(); }
  void start(platform::Clock& clock) {
    engine.reset();
    EffectsCallbacks callbacks;
    callbacks.log = [this](std::string_view kind, const std::string& text) {
      std::lock_guard guard(mutex);
      logs.push_back({std::string(kind), text});
    };
    engine = spawn_effects_worker(clock, desk.bundle(), std::move(callbacks));
  }
  static records::Config config() {
    records::Config c;
    c.game_exe = "";
    c.gap_ms = 0;
    return c;
  }
  bool run(std::vector<records::Step> steps, records::Config settings = config(), bool skip_wait = true) {
    records::Rule rule;
    rule.name = "x";
    rule.steps = std::move(steps);
    Done done;
    queue_effect(*engine, settings, rule, "tester", 0, skip_wait, done.callback());
    EXPECT_TRUE(done.wait(20s));
    return done.fired();
  }
  std::vector<ObservedEvent> keys() {
    std::vector<ObservedEvent> out;
    for (const auto& e : observer.events()) {
      if (e.kind == ObservedEvent::Kind::key) out.push_back(e);
    }
    return out;
  }
  std::vector<std::chrono::steady_clock::time_point> presses_of(unsigned code) {
    std::vector<std::chrono::steady_clock::time_point> out;
    for (const auto& e : keys()) {
      if (e.detail == code && e.press) out.push_back(e.received);
    }
    return out;
  }
  // Intervals are measured on the server's stamps, so the observer's own scheduling does not count.
  std::vector<long> press_stamps(unsigned code) {
    std::vector<long> out;
    for (const auto& e : keys()) {
      if (e.detail == code && e.press) out.push_back(static_cast<long>(e.server_ms));
    }
    return out;
  }
};

// A wait between two events as the server stamped them. The engine waits the full time after it
// has sent the first, but the server stamps an event when it gets to it, which a loaded machine may
// delay, so the gap it sees can come out shorter than asked: the lower bound catches a wait left
// out or cut short, the upper one a wait gone wrong; exact timing is the benchmark's.
void expect_wait(long measured, long asked) {
  EXPECT_GE(measured, asked / 2);
  EXPECT_LE(measured, asked + 1000);
}

TEST_F(XEffects, KeyStepsArriveWithTheirTimingAndTheirModifiersAround) {
  ASSERT_TRUE(run({step::Key{.code = "KeyA", .mods = {"shift"}, .hold_ms = 40, .repeat = 3, .gap_ms = 100}}));
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (keys().size() < 12 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
  const auto seen = keys();
  ASSERT_EQ(seen.size(), 12u);
  for (std::size_t i = 0; i < 12; i += 4) {
    EXPECT_EQ(seen[i].detail, kShiftL);  // down before the key
    EXPECT_TRUE(seen[i].press);
    EXPECT_EQ(seen[i + 1].detail, kKeyA);
    EXPECT_EQ(seen[i + 2].detail, kKeyA);
    EXPECT_FALSE(seen[i + 2].press);
    EXPECT_EQ(seen[i + 3].detail, kShiftL);  // up after it
    EXPECT_FALSE(seen[i + 3].press);
    expect_wait(static_cast<long>(seen[i + 2].server_ms - seen[i + 1].server_ms), 40);
  }
  const auto starts = press_stamps(kKeyA);
  expect_wait(starts[1] - starts[0], 140);
  expect_wait(starts[2] - starts[1], 140);

  // Repeat for a time: one period apart start to start, whatever the hold. The step is over once
  // run() returns, so every press has reached the server by the time its release has; a late press
  // leaves room for fewer.
  observer.clear();
  ASSERT_TRUE(run({step::Key{.code = "KeyA", .hold_ms = 30, .gap_ms = 100, .for_s = 0.45f}}));
  // A key of our own after the step: the server delivers in order, so once it is seen, so is the step.
  constexpr unsigned kKeyZ = 44 + kX;
  desk.bundle().input.key(44, true);
  desk.bundle().input.key(44, false);
  ASSERT_TRUE(observer.wait_for([](const auto& e) { return e.detail == kKeyZ && !e.press; }));
  const auto timed = press_stamps(kKeyA);
  ASSERT_GE(timed.size(), 2u);
  ASSERT_LE(timed.size(), 5u);
  for (std::size_t i = 1; i < timed.size(); ++i) expect_wait(timed[i] - timed[i - 1], 100);
}

TEST_F(XEffects, AStopMidHoldLeavesNothingDownAndNumpadEnterIsNotEnter) {
  OwnedThreads stopper;
  observer.on_event([&](const ObservedEvent& e) {
    if (e.detail == kKeyW && e.press)
      (void)stopper.start("stopper", [&](std::stop_token) { stop_all_effects(*engine); });
  });
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(
      run({step::Click{.button = "right", .repeat = 1},
           step::Hold{.code = "KeyW", .mods = {"ctrl"}, .seconds = 10.0f}, step::Key{.code = "KeyE"}}));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  observer.on_event({});
  stopper.join();
  std::this_thread::sleep_for(100ms);
  auto display = std::move(platform::x11::open_display().value());
  EXPECT_TRUE(platform::x11::testing::keys_down(display.get()).empty());
  EXPECT_EQ(platform::x11::testing::buttons_down_mask(display.get()), 0u);
  EXPECT_TRUE(presses_of(18 + kX).empty());  // KeyE never ran

  observer.clear();
  ASSERT_TRUE(
      run({step::Key{.code = "Enter", .hold_ms = 5}, step::Key{.code = "NumpadEnter", .hold_ms = 5}}));
  ASSERT_TRUE(observer.wait_for([](const auto& e) { return e.detail == kKpEnter && !e.press; }));
  ASSERT_TRUE(observer.wait_for([](const auto& e) { return e.detail == kEnter && e.press; }));
  EXPECT_EQ(presses_of(kEnter).size(), 1u);
  EXPECT_EQ(presses_of(kKpEnter).size(), 1u);
}

TEST_F(XEffects, TheGameWaitFiresOnlyWithTheGameInFront) {
  TestProgram game(platform::x11::testing::copy_program(ZT_TEST_WINDOW, "zt-game"), {"The game"});
  TestProgram other(platform::x11::testing::copy_program(ZT_TEST_WINDOW, "zt-other"), {"Something else"});
  const auto activate = [](unsigned long window) {
    const std::string command =
        "xdotool windowactivate --sync " + std::to_string(window) + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
  };
  activate(other.window());
  auto settings = config();
  settings.game_exe = "zt-game.exe";  // the Windows name matches the native program
  settings.game_wait_s = 1;
  ASSERT_FALSE(run({step::Key{.code = "KeyA", .hold_ms = 1}}, settings, false));
  {
    std::lock_guard guard(mutex);
    EXPECT_EQ(logs.back(), (LogLine{"skip", "\"x\" didn't fire: zt-game.exe isn't in front"}));
  }
  EXPECT_TRUE(presses_of(kKeyA).empty());

  settings.game_wait_s = 10;
  std::chrono::steady_clock::time_point switched;
  std::thread mover([&] {
    std::this_thread::sleep_for(400ms);
    switched = std::chrono::steady_clock::now();
    activate(game.window());
  });
  EXPECT_TRUE(run({step::Key{.code = "KeyA", .hold_ms = 1}}, settings, false));
  mover.join();
  ASSERT_TRUE(observer.wait_for([](const auto& e) { return e.detail == kKeyA && e.press; }));
  const auto pressed = presses_of(kKeyA);
  ASSERT_EQ(pressed.size(), 1u);
  EXPECT_GE(pressed[0], switched);
}

TEST_F(XEffects, ABlockFloatsThePhysicalDevicesOurInputStillArrivesAndAStopAttachesThem) {
  auto display = std::move(platform::x11::open_display().value());
  ASSERT_TRUE(run({step::Block{.keyboard = true, .mouse = true, .seconds = 60.0f}, step::Delay{100},
                   step::Key{.code = "KeyA", .hold_ms = 5}}));
  EXPECT_EQ(platform::x11::testing::floating_devices(display.get()).size(), 2u);
  EXPECT_TRUE(observer.wait_for([](const auto& e) { return e.detail == kKeyA && !e.press; }));
  stop_all_effects(*engine);
  const auto until = std::chrono::steady_clock::now() + 1s;
  while (!platform::x11::testing::floating_devices(display.get()).empty() &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(platform::x11::testing::floating_devices(display.get()).empty());
}

TEST_F(XEffects, CloseGameClosesARealWindowAndForceKillsOneThatRefuses) {
  platform::fake::TestClock clock(platform::fake::TestClock::Mode::manual);
  start(clock);  // the 5 s before the forced end run on the test's clock
  const std::string program = platform::x11::testing::copy_program(ZT_TEST_WINDOW, "zt-closeme");
  auto settings = config();
  settings.game_exe = "zt-closeme.exe";
  {
    TestProgram polite(program, {"Polite"});
    ASSERT_TRUE(run({step::CloseGame{}}, settings));
    EXPECT_TRUE(polite.wait_exit(3s));
  }
  TestProgram stubborn(program, {"--stubborn", "Stubborn"});
  ASSERT_TRUE(run({step::CloseGame{.force = true}}, settings));
  EXPECT_FALSE(stubborn.wait_exit(300ms));
  ASSERT_TRUE(clock.await_waiting(1));
  clock.advance(5s);  // SIGTERM, which it ignores
  EXPECT_FALSE(stubborn.wait_exit(300ms));
  ASSERT_TRUE(clock.await_waiting(1));
  clock.advance(1s);  // SIGKILL
  EXPECT_TRUE(stubborn.wait_exit(3s));
  engine.reset();
}

TEST_F(XEffects, RunStartsAProgramWithArgumentsExactlyAsWrittenAndNoMonitorAnswersDdc) {
  const auto out = std::filesystem::temp_directory_path() / ("zt-run-" + std::to_string(getpid()));
  ASSERT_TRUE(run({step::Run{.path = std::string("\"") + ZT_ARGV_DUMP + "\"",
                             .args = out.string() + R"( "two words" 'it''s "q"' back\ slash "$HOME;ls")"},
                   step::Brightness{.level = 10}}));
  const auto until = std::chrono::steady_clock::now() + 3s;
  while (!std::filesystem::exists(out) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(5ms);
  std::ifstream in(out, std::ios::binary);
  const std::string all(std::istreambuf_iterator<char>(in), {});
  using namespace std::string_literals;
  EXPECT_EQ(all, "two words\0its \"q\"\0back slash\0$HOME;ls\0"s);
  std::filesystem::remove(out);
  std::lock_guard guard(mutex);
  EXPECT_EQ(logs.back().kind, "error");  // "effects.no_ddc": libddcutil finds no monitor here
}

}  // namespace
}  // namespace zt::effects
