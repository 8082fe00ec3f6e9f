// Run, open, close the game, mouse speed and wander, and the window list, on the fakes.
#include "effects/system_actions.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "effects/shell_words.hpp"
#include "effects/testing/harness.hpp"

namespace zt::effects {
namespace {

using namespace std::chrono_literals;
using platform::WindowEntry;
using platform::fake::FakeProcesses;
using platform::fake::InputEvent;
using platform::fake::TestClock;
using testing::Harness;
using testing::LogLine;
namespace step = records::step;
using Words = std::vector<std::string>;

// By default a window that can be closed and listed; a test passes only what should make it
// differ.
WindowEntry window(platform::WindowId id, std::int64_t pid, std::string exe, std::string title = "t",
                   bool visible = true, bool owned = false) {
  return {.id = id,
          .pid = pid,
          .exe = std::move(exe),
          .title = std::move(title),
          .visible = visible,
          .owned = owned};
}

TEST(ShellWords, SplitsAsAShellWouldWithoutRunningOne) {
  struct Case {
    const char* text;
    Words words;
  };
  // In order: empty text has no words; a run of blanks is one gap; quotes and backslashes keep
  // blanks inside a word; `$HOME` and `$(...)` stay plain text; empty quotes give empty words and
  // adjoining pieces join; a backslash before an ordinary letter in double quotes is kept.
  const Case cases[] = {
      {"", {}},
      {"  a  b\tc ", {"a", "b", "c"}},
      {R"(--name "My Game" 'it''s' x\ y)", {"--name", "My Game", "its", "x y"}},
      {R"("say \"hi\" \$HOME" '$(rm -rf ~)' ;|&)", {R"(say "hi" $HOME)", "$(rm -rf ~)", ";|&"}},
      {R"("" '' a"b"'c')", {"", "", "abc"}},
      {R"("back\slash")", {R"(back\slash)"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_shell_words(c.text), c.words) << c.text;
  EXPECT_FALSE(split_shell_words("'open").has_value());
  // The last quote is escaped, so it belongs to the text and the string stays open.
  EXPECT_FALSE(split_shell_words(R"("open \")").has_value());
}

struct Run : ::testing::Test {
  Harness h;
  // The delay gives the rule a step after the Run step, so a failed start has something to go on
  // to.
  void run(std::string path, std::string args = "") {
    ASSERT_TRUE(h.run(
        Harness::rule("r", {step::Run{.path = std::move(path), .args = std::move(args)}, step::Delay{1}})));
  }
};

// The path comes with blanks and quotes around it, and both are gone from the spawned path, from
// argv[0] and from the folder.
TEST_F(Run, AnExecutableStartsWithItsArgumentsExactlyAsGivenInItsFolder) {
  h.pc.processes.add_executable("/opt/My Tools/tool", "/opt/My Tools/tool");
  run(R"(  "/opt/My Tools/tool"  )", R"(--title "A \"quoted\" name" 'single $HOME' plain)");
  ASSERT_EQ(h.pc.processes.spawned().size(), 1u);
  EXPECT_EQ(h.pc.processes.spawned()[0],
            (FakeProcesses::Spawned{
                "/opt/My Tools/tool",
                {"/opt/My Tools/tool", "--title", R"(A "quoted" name)", "single $HOME", "plain"},
                "/opt/My Tools"}));
}

// Only pwsh is registered as an executable, so the text file falls through to the default
// application. The upper-case ending shows that scripts are recognised in either case.
TEST_F(Run, ScriptsDesktopEntriesLinksAndDocumentsGoWhereTheyBelong) {
  h.pc.processes.add_executable("pwsh", "/usr/bin/pwsh");
  run("/home/s/do it.PS1", "-Level 3");
  ASSERT_EQ(h.pc.processes.spawned().size(), 1u);
  EXPECT_EQ(h.pc.processes.spawned()[0].argv, (Words{"pwsh", "-NoProfile", "-ExecutionPolicy", "Bypass",
                                                     "-File", "/home/s/do it.PS1", "-Level", "3"}));
  run("/usr/share/applications/game.desktop", "a.txt");
  run("steam://rungameid/570");
  run("/home/s/notes.txt");
  EXPECT_EQ(h.pc.shell.opened(), (Words{"desktop /usr/share/applications/game.desktop [a.txt]",
                                        "uri steam://rungameid/570", "file /home/s/notes.txt"}));
}

// Each run adds two log lines with the failure second, hence the indexes 1, 3, 5 and 7.
TEST_F(Run, FailuresAreLoggedAndTheNextStepRuns) {
  run("  \"\"  ");
  EXPECT_EQ(h.logs()[1], (LogLine{"error", "Could not start \"  \"\"  \": empty path"}));
  // No pwsh is registered in this harness, so the lookup fails before anything is spawned.
  run("/x/script.ps1");
  EXPECT_EQ(h.logs()[3],
            (LogLine{"error", "Could not start \"/x/script.ps1\": PowerShell (pwsh) is not installed"}));
  h.pc.processes.add_executable("tool", "/usr/bin/tool");
  h.pc.processes.fail_next_spawn("Permission denied");
  run("tool");
  EXPECT_EQ(h.logs()[5], (LogLine{"error", "Could not start \"tool\": Permission denied"}));
  // This failure comes from splitting the arguments, before a spawn is tried.
  run("tool", "'unclosed");
  EXPECT_EQ(h.logs()[7], (LogLine{"error", "Could not start \"tool\": unclosed quote in the arguments"}));
  // Called directly, because a Run step passes no verb but "open".
  const auto elevated = shell_execute(h.pc.bundle(), "runas", "tool", "", false, "");
  ASSERT_FALSE(elevated.has_value());
  EXPECT_EQ(elevated.error(), "elevation is not available on this system");
}

// The new window appears once at 3 s, inside the 8 s watch, and once at 8.5 s, when the watch has
// given up and nothing may move.
TEST(Open, ANewWindowWithinEightSecondsMovesToTheGamesMonitor) {
  for (auto comes_after : {3000ms, 8500ms}) {
    Harness h{TestClock::Mode::manual};
    // Pid 4242 stands for our own process in these tests.
    h.pc.windows.set_windows(
        {window(1, 10, "game.exe"), window(2, 20, "browser"), window(3, 4242, "zav-tiller")});
    // The game's monitor starts at x = 1920, so the expected move shows that the area came from
    // the game's window.
    h.pc.windows.set_work_area(1, {1920, 0, 1920, 1040});
    const auto start = h.clock.now();
    // In front are the game for the first second, then our own window, and from `comes_after` on
    // the browser, window 2.
    h.pc.windows.set_foreground(
        std::function<std::optional<platform::WindowId>()>([&]() -> std::optional<platform::WindowId> {
          const auto t = h.clock.now() - start;
          if (t >= comes_after) return 2;
          return t >= 1000ms ? 3 : 1;  // our own window in front for a while is not the new one
        }));
    ASSERT_TRUE(
        h.run(Harness::rule("o", {step::Open{.url = " https://example.com/x ", .on_game_screen = true}})));
    EXPECT_EQ(h.pc.shell.opened(), (Words{"uri https://example.com/x"}));
    // Tick the watch along until it has given up or moved the window.
    while (h.clock.await_waiting(1, 200ms)) h.clock.advance(10ms);
    if (comes_after < 8000ms) {
      ASSERT_TRUE(h.eventually([&] { return h.pc.windows.actions().size() == 4; }));
      EXPECT_EQ(h.pc.windows.actions(),
                (Words{"restore 2", "move 2 1920,0 1920x1040", "maximize 2", "activate 2"}));
    } else {
      // A real pause gives the task's thread time to act wrongly before the check that it did
      // nothing.
      std::this_thread::sleep_for(20ms);
      EXPECT_TRUE(h.pc.windows.actions().empty());
    }
  }
}

TEST(Open, FailuresAreLogged) {
  Harness h;
  h.pc.windows.set_foreground(std::optional<platform::WindowId>{});
  h.pc.shell.fail_next("no handler for scheme");
  // The blank link fails before the shell is called, so the prepared failure is left for the
  // second step.
  ASSERT_TRUE(h.run(Harness::rule("o", {step::Open{.url = "  "}, step::Open{.url = "foo://bar"}})));
  EXPECT_EQ(h.logs()[1], (LogLine{"error", "Could not open \"  \": empty link"}));
  EXPECT_EQ(h.logs()[2], (LogLine{"error", "Could not open \"foo://bar\": no handler for scheme"}));
}

// On the manual clock time passes only through `advance`, so the tests can stop just short of a
// deadline.
struct CloseGame : ::testing::Test {
  Harness h{TestClock::Mode::manual};
  records::Config settings = Harness::config();
  void close(bool force) {
    ASSERT_TRUE(h.run(Harness::rule("c", {step::CloseGame{.force = force}}), settings));
  }
};

TEST_F(CloseGame, ClosesTheRunningTargetsWindowsAndWithForceEndsThem) {
  settings.game_exe = "cs2.exe, dota2.exe";
  // Windows 1 and 2 share pid 30 and match despite case and ending. The others must be left alone:
  // 3 is hidden, 4 is another program, and 5 has the right name but our own pid.
  h.pc.windows.set_windows({window(1, 30, "dota2"), window(2, 30, "DOTA2.EXE", "launcher"),
                            window(3, 31, "dota2", "x", false), window(4, 40, "firefox"),
                            window(5, 4242, "dota2")});
  h.pc.processes.set_running({30}, {});
  // Keeps the process running after the first signal, so that the second round has something to
  // end.
  h.pc.processes.ignore_term(30);
  close(true);
  EXPECT_EQ(h.pc.windows.actions(), (Words{"close 1", "close 2"}));
  EXPECT_EQ(h.logs().back(), (LogLine{"info", "Game closed: cs2.exe, dota2.exe"}));
  ASSERT_TRUE(h.clock.await_waiting(1));
  // 4999 ms and then 1 ms more pin the first signal to exactly 5 s.
  h.clock.advance(4999ms);
  std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(h.pc.processes.signals().empty());
  h.clock.advance(1ms);
  ASSERT_TRUE(h.eventually([&] { return h.pc.processes.signals().size() == 1; }));
  // The task must already be in its one-second wait; advancing earlier would start that second
  // later and leave the signal out.
  ASSERT_TRUE(h.clock.await_waiting(1));
  h.clock.advance(1000ms);
  ASSERT_TRUE(h.eventually([&] { return h.pc.processes.signals().size() == 2; }));
  // Two windows of one process still give only one signal in each round.
  EXPECT_EQ(h.pc.processes.signals(), (Words{"term 30", "kill 30"}));
}

TEST_F(CloseGame, AProcessThatQuitIsSkippedAndWithoutForceNothingIsSignalled) {
  settings.game_exe = "game";
  h.pc.windows.set_windows({window(1, 30, "game")});
  // Pid 30 no longer runs, so neither round may signal it, although its window was still listed
  // and closed.
  h.pc.processes.set_running({}, {30});
  close(true);
  ASSERT_TRUE(h.clock.await_waiting(1));
  // Time passes both rounds, 5 s and then 1 s more, with a real pause after each for the task to
  // act.
  h.clock.advance(5000ms);
  std::this_thread::sleep_for(20ms);
  h.clock.advance(1000ms);
  std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(h.pc.processes.signals().empty());
}

TEST_F(CloseGame, AGameThatQuitAndWhoseNumberWentToAnotherProcessIsNotSignalled) {
  settings.game_exe = "game";
  h.pc.windows.set_windows({window(1, 30, "game"), window(2, 31, "game")});
  h.pc.processes.set_running({30, 31}, {});
  h.pc.processes.ignore_term(31);
  close(true);
  // Must come after `close`, which takes the holds: the hold on 30 belongs to the game that quit,
  // not to the new process. Pid 31 keeps running and shows that both rounds did take place.
  h.pc.processes.reuse(30);  // the game quits at once; its pid is soon another program's
  ASSERT_TRUE(h.clock.await_waiting(1));
  h.clock.advance(5000ms);
  ASSERT_TRUE(h.eventually([&] { return h.pc.processes.signals().size() == 1; }));
  ASSERT_TRUE(h.clock.await_waiting(1));
  h.clock.advance(1000ms);
  ASSERT_TRUE(h.eventually([&] { return h.pc.processes.signals().size() == 2; }));
  EXPECT_EQ(h.pc.processes.signals(), (Words{"term 31", "kill 31"}));
}

TEST_F(CloseGame, WithoutAGameSettingTheForegroundProgramIsTheTargetButNeverWeOurselves) {
  h.pc.windows.set_windows({window(1, 4242, "zav-tiller"), window(2, 50, "solitaire")});
  h.pc.windows.set_foreground(platform::WindowId{1});
  close(false);
  // The odd wording arises because "no game" fills the place of the program's name in the message.
  EXPECT_EQ(h.logs().back(), (LogLine{"error", "Nothing to close: no game is not running"}));
  h.pc.windows.set_foreground(platform::WindowId{2});
  close(false);
  EXPECT_EQ(h.pc.windows.actions(), (Words{"close 2"}));
  // With a program named in the setting, the one in front is no fallback: solitaire is still in
  // front and is not closed.
  settings.game_exe = "absent.exe";
  close(false);
  EXPECT_EQ(h.logs().back(), (LogLine{"error", "Nothing to close: absent.exe is not running"}));
}

// The first step runs from 0 to 10 s, the second from 5 to 25 s. The speed must stay at 20 past
// the 10 s mark and go back to 7 at 25 s, not to the first step's 1.
TEST(MouseSpeed, OverlappingStepsRestoreTheFirstSpeedWhenTheLastEnds) {
  Harness h{TestClock::Mode::manual};
  h.pc.pointer_speed.set_current(7);
  auto speed = [&](std::uint8_t value, float seconds) {
    ASSERT_TRUE(h.run(Harness::rule("m", {step::MouseSpeed{.speed = value, .seconds = seconds}})));
  };
  // Speed 0 is raised to 1, and the 50 below is lowered to 20, as the history shows.
  speed(0, 10.0f);
  h.clock.advance(5000ms);
  speed(50, 20.0f);
  EXPECT_EQ(h.pc.pointer_speed.history(), (std::vector<std::uint32_t>{1, 20}));
  h.clock.advance(5000ms);  // the first step's end: disarmed
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(h.pc.pointer_speed.current(), 20u);
  // Now at 24.999 s, one millisecond before the second step ends.
  h.clock.advance(14999ms);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(h.pc.pointer_speed.current(), 20u);
  h.clock.advance(1ms);
  ASSERT_TRUE(h.eventually([&] { return h.pc.pointer_speed.current() == 7; }));

  // A stop puts it back at once.
  speed(15, 60.0f);
  stop_all_effects(*h.engine);
  EXPECT_EQ(h.pc.pointer_speed.current(), 7u);
  // The saved speed must be gone as well, or the next speed step would not read the current one.
  EXPECT_FALSE(h.engine->shared().saved_mouse_speed.has_value());
}

// Without a speed to go back to, the step ends before it sets one, so the history stays empty.
TEST(MouseSpeed, AnUnreadableSpeedChangesNothing) {
  Harness h;
  h.pc.pointer_speed.fail_reads();
  ASSERT_TRUE(h.run(Harness::rule("m", {step::MouseSpeed{.speed = 5}})));
  EXPECT_EQ(h.logs().back(), (LogLine{"error", "Windows refused to change the mouse speed"}));
  EXPECT_TRUE(h.pc.pointer_speed.history().empty());
}

TEST(MouseWander, StaysWithinItsRangeForItsTimeAndStopsWithinOneMove) {
  Harness h;
  // Both values lie below their limits and are raised: 0.1 s to 0.5 s and a range of 10 to 50,
  // which the bounds below rely on.
  ASSERT_TRUE(h.run(Harness::rule("w", {step::MouseWander{.seconds = 0.1f, .range = 10}})));
  const auto events = h.pc.input.events();
  ASSERT_FALSE(events.empty());
  // The moves are relative, so their running sum is the distance from the start; it is checked
  // after each move, not just at the end of a stroke.
  long x = 0, y = 0;
  for (const auto& e : events) {
    x += e.dx;
    y += e.dy;
    EXPECT_LE(std::abs(x), 50);
    EXPECT_LE(std::abs(y), 50);
  }
  EXPECT_GE(h.clock.elapsed(), 500ms);
  // A pause between strokes can begin just before the end and lasts at most 249 ms, which is the
  // overrun allowed here.
  EXPECT_LT(h.clock.elapsed(), 500ms + 250ms);

  Harness stopped;
  std::chrono::milliseconds stop_at{0};
  stopped.pc.input.on_event([&](const InputEvent&) {
    if (stopped.clock.elapsed() >= 2000ms && stop_at == 0ms) {
      // Set before the stop, so that a further move event does not stop the effects a second time.
      stop_at = stopped.clock.elapsed();
      // The join makes the stop complete before the move returns, so the wander meets it at its
      // very next check.
      std::thread([&] { stop_all_effects(*stopped.engine); }).join();
    }
  });
  ASSERT_TRUE(stopped.run(Harness::rule("w", {step::MouseWander{.seconds = 60.0f, .range = 600}})));
  // After the stopping move only the 10 ms wait may still pass; the rest is slack.
  EXPECT_LE(stopped.clock.elapsed() - stop_at, 15ms);
}

TEST(WindowList, OneEntryPerProgramWithoutShellHiddenOwnedOrUntitledWindows) {
  platform::fake::FakeWindows windows;
  // Windows 1 and 2 are one program, and the first gives the title. 3 is hidden, 4 owned, 5
  // untitled, and 6 to 8 carry names from the hidden list, which leaves 1 and 9.
  windows.set_windows({window(1, 1, "Game.exe", "Game"), window(2, 1, "game.exe", "Game launcher"),
                       window(3, 2, "editor", "hidden", false), window(4, 3, "dialog", "d", true, true),
                       window(5, 4, "untitled", ""), window(6, 5, "EXPLORER.EXE", "Desktop"),
                       window(7, 6, "zav-tiller", "ZAV"), window(8, 7, "WebKitWebProcess", "w"),
                       window(9, 8, "notes", "Notes")});
  EXPECT_EQ(list_open_windows(windows), (std::vector<WindowInfo>{{"Game.exe", "Game"}, {"notes", "Notes"}}));
}

}  // namespace
}  // namespace zt::effects
