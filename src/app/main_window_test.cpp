/*
 * Checks how the main window is closed into the tray, re-created and closed for good, and what the
 * end of the program runs. A close goes through the fake windows to the handler under test, which
 * hides the window and waits for the page's save; the tests finish that save with complete_flush,
 * and only then is the window destroyed. Retries of a re-creation are delayed posts, moved on with
 * advance. The hooks append to one list, so a test can compare which shut-down steps ran and in
 * what order.
 */
#include "app/main_window.hpp"

#include <gtest/gtest.h>

#include "app/shutdown.hpp"
#include "app/testing/app_fixture.hpp"

namespace zt::app {
namespace {

namespace shell = platform::shell;
using namespace std::chrono_literals;

struct MainWindowTest : ::testing::Test {
  MainWindowTest() {
    // Set before the window is made. Without it request_close would not reach
    // on_main_window_event, and neither the flush nor the tray's bookkeeping would start.
    f.windows.set_event_handler([this](std::string_view label, shell::WindowEvent event) {
      on_main_window_event(f.state, label, event);
    });
    f.state.hooks.stop_all_effects = [this] { steps.push_back("stop effects"); };
    f.state.hooks.tts_queue_clear = [this] { steps.push_back("clear speech"); };
    f.state.hooks.music_app_closed = [this] { steps.push_back("close music"); };
    f.state.hooks.pause_owned_rewards = [this] { steps.push_back("pause rewards"); };
    EXPECT_TRUE(create_main_window(f.state, true));
  }

  void set_close_to_tray(bool on) {
    f.set([on](records::Config& c) { c.close_to_tray = on; });
  }
  // The whole close in two steps: the request marks the window as closing and starts the flush;
  // the finished flush destroys it, and the destroyed event then picks tray or shut-down.
  void close_and_let_the_page_save() {
    f.windows.request_close("main");
    f.windows.complete_flush();
  }

  testing::AppFixture f;
  std::vector<std::string> steps;
};

TEST_F(MainWindowTest, IsMadeAsTheFrameAsks) {
  const auto& spec = f.windows.window("main").spec;
  EXPECT_EQ(spec.title, "ZAV Tiller");
  EXPECT_EQ(spec.page, "main/index.html");
  EXPECT_EQ(std::tie(spec.width, spec.height, spec.min_width, spec.min_height),
            std::tuple(1180, 780, 900, 620));
  EXPECT_TRUE(spec.undecorated);
  EXPECT_TRUE(f.windows.window("main").visible);
  EXPECT_FALSE(main_window_spec(false).visible);
}

// Before its page draws, the window shows the page colour of the theme it will show: no grey, no
// white flash under a dark theme.
TEST_F(MainWindowTest, IsPaintedInTheColourOfTheSharedTheme) {
  // The last two cases, an unknown name and an empty one, match no entry and fall back to the
  // studio colour.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"studio", "#0e0a19"}, {"silence", "#f2f0eb"}, {"night", "#0b0b0c"}, {"fog", "#171b24"},
      {"amber", "#1a1714"},  {"ocean", "#0e0a19"},   {"", "#0e0a19"},
  };
  for (const auto& [theme, colour] : cases)
    EXPECT_EQ(main_window_spec(true, theme).background, colour) << theme;

  // The hook is asked at each creation, so setting it now leaves the fixture's first window as it
  // was and colours only the re-created one.
  f.state.hooks.current_theme = [] { return std::string("silence"); };
  set_close_to_tray(true);
  f.windows.script_geometry("main", {40, 60, 1200, 800, false});
  f.windows.request_close("main");
  f.windows.complete_flush();
  show_main_window(f.state);
  EXPECT_EQ(f.windows.window("main").spec.background, "#f2f0eb");
}

TEST_F(MainWindowTest, CloseIntoTheTrayKeepsTheProgramAndShowRestoresThePlace) {
  set_close_to_tray(true);
  f.windows.script_geometry("main", {40, 60, 1200, 800, false});

  f.windows.request_close("main");
  EXPECT_FALSE(f.windows.window("main").visible) << "gone from the screen while the page saves";
  EXPECT_EQ(f.windows.pending_flushes(), 1u);
  f.windows.complete_flush();
  EXPECT_FALSE(f.windows.exists("main"));
  // hidden_to_tray makes the destroyed event return before the shut-down sequence and quit, so
  // there is no exit code and no step.
  EXPECT_EQ(f.ui.exit_code(), std::nullopt);
  EXPECT_TRUE(steps.empty());

  show_main_window(f.state);
  ASSERT_TRUE(f.windows.exists("main"));
  auto& w = f.windows.window("main");
  EXPECT_FALSE(w.spec.visible) << "made hidden, shown once placed";
  EXPECT_TRUE(w.visible);
  EXPECT_TRUE(w.focused);
  EXPECT_EQ(w.geometry, (shell::Geometry{40, 60, 1200, 800, false}));
  EXPECT_FALSE(f.state.main_window.saved_geometry.copy()) << "each place is used once";
}

TEST_F(MainWindowTest, AMaximisedWindowComesBackMaximised) {
  set_close_to_tray(true);
  // Scripted as not maximised and maximised afterwards, so the place has to be read at the close,
  // not earlier.
  f.windows.script_geometry("main", {0, 0, 1180, 780, false});
  (void)f.windows.maximize("main");
  close_and_let_the_page_save();
  show_main_window(f.state);
  EXPECT_TRUE(f.windows.window("main").maximized);
}

TEST_F(MainWindowTest, ClosingWithoutTheTrayEndsTheProgramOnceWithCodeZero) {
  set_close_to_tray(false);
  close_and_let_the_page_save();
  EXPECT_EQ(f.ui.exit_code(), 0);
  EXPECT_EQ(steps,
            (std::vector<std::string>{"stop effects", "clear speech", "close music", "pause rewards"}));

  run_shutdown_sequence(f.state);  // the run loop's own end comes after: nothing again
  EXPECT_EQ(steps.size(), 4u);
}

TEST_F(MainWindowTest, WhileAnUpdateInstallsTheRewardsAreLeftAlone) {
  f.state.hooks.update_installing = [] { return true; };
  run_shutdown_sequence(f.state);
  EXPECT_EQ(steps, (std::vector<std::string>{"stop effects", "clear speech", "close music"}));
}

TEST_F(MainWindowTest, ShowBringsAMinimisedWindowBackWithoutMakingANewOne) {
  // The window exists and is not closing, so show takes the bring_up path; the one creation
  // counted below is the fixture's own.
  f.windows.minimize("main");
  (void)f.windows.hide("main");
  show_main_window(f.state);
  auto& w = f.windows.window("main");
  EXPECT_TRUE(w.visible);
  EXPECT_FALSE(w.minimized);
  EXPECT_TRUE(w.focused);
  EXPECT_EQ(f.windows.created().size(), 1u);
}

TEST_F(MainWindowTest, TwoQuickShowsAfterACloseMakeOneWindow) {
  set_close_to_tray(true);
  f.windows.script_geometry("main", {0, 0, 1180, 780, false});
  close_and_let_the_page_save();
  show_main_window(f.state);
  show_main_window(f.state);
  // Longer than the 40 tries of 50 ms (2 s), so a second re-creation still waiting would have run
  // by now. The two windows are the fixture's and the re-created one.
  f.ui.advance(3s);
  EXPECT_EQ(f.windows.created().size(), 2u);
}

TEST_F(MainWindowTest, AShowWhileThePageSavesWaitsForTheOldWindowToGo) {
  set_close_to_tray(true);
  f.windows.script_geometry("main", {5, 5, 1000, 700, false});
  f.windows.request_close("main");
  // The closing flag makes the window count as absent although it exists; the first try finds it
  // and posts the next one 50 ms later.
  show_main_window(f.state);
  EXPECT_EQ(f.windows.created().size(), 1u) << "the old window is still there";

  f.windows.complete_flush();
  EXPECT_FALSE(f.windows.exists("main"));
  f.ui.advance(50ms);
  ASSERT_TRUE(f.windows.exists("main"));
  EXPECT_TRUE(f.windows.window("main").visible);
  EXPECT_EQ(f.windows.window("main").geometry, (shell::Geometry{5, 5, 1000, 700, false}));
}

TEST_F(MainWindowTest, AFailedReCreationIsLoggedAndTheNextShowTriesAgain) {
  set_close_to_tray(true);
  f.windows.script_geometry("main", {0, 0, 1180, 780, false});
  close_and_let_the_page_save();
  // A failed try must also clear the opening flag, or the second show below would return at once.
  f.windows.fail_next_create(Fail("shell.window_failed", {{"label", "main"}}));
  show_main_window(f.state);
  EXPECT_FALSE(f.windows.exists("main"));
  ASSERT_EQ(f.log_texts().size(), 1u);
  EXPECT_EQ(f.log_texts()[0], "The window didn't open: The window main could not be created");

  show_main_window(f.state);
  EXPECT_TRUE(f.windows.exists("main"));
}

TEST_F(MainWindowTest, OtherWindowsEventsAreNotOurs) {
  set_close_to_tray(false);
  // With the tray off, this event for the main window would run the shut-down and quit with 0; the
  // label check stops it first.
  on_main_window_event(f.state, "overlay", shell::WindowEvent::destroyed);
  on_main_window_event(f.state, "overlay", shell::WindowEvent::close_requested);
  EXPECT_EQ(f.ui.exit_code(), std::nullopt);
  EXPECT_EQ(f.windows.pending_flushes(), 0u);
}

TEST(ExitRequests, OneWithoutACodeIsRefusedAndOneWithACodeEndsTheLoop) {
  testing::AppFixture f;
  EXPECT_FALSE(on_exit_requested(f.state, std::nullopt));
  EXPECT_EQ(f.ui.exit_code(), std::nullopt);
  EXPECT_TRUE(on_exit_requested(f.state, 0));
  EXPECT_EQ(f.ui.exit_code(), 0);
}

}  // namespace
}  // namespace zt::app
