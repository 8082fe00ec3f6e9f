/*
 * Tests the menu's contents and what each entry sets off. TrayTest creates the main window and
 * replaces the hooks with ones that write a word to `steps`, so a test can check which were called
 * and in what order. show_tray is left to each test, because some first change the settings the
 * marks start from and one needs the time before there is a tray.
 */
#include "app/tray_menu.hpp"

#include <gtest/gtest.h>

#include "app/control.hpp"
#include "app/main_window.hpp"
#include "app/testing/app_fixture.hpp"
#include "zav/i18n/i18n.hpp"

namespace zt::app {
namespace {

namespace shell = platform::shell;

struct TrayTest : ::testing::Test {
  void SetUp() override {
    // Passes the fake windows' events on to the program's handler, which a close request needs to
    // have its effect.
    f.windows.set_event_handler([this](std::string_view label, shell::WindowEvent event) {
      on_main_window_event(f.state, label, event);
    });
    f.state.hooks.stop_all_effects = [this] { steps.push_back("stop effects"); };
    f.state.hooks.hide_roulette_page = [this] { steps.push_back("hide roulette"); };
    f.state.hooks.tts_queue_clear = [this] { steps.push_back("clear speech"); };
    f.state.hooks.spawn_rewards_sync = [this] { steps.push_back("sync rewards"); };
    f.state.hooks.apply_voice_mute = [this](bool muted, std::string reason) {
      steps.push_back(std::string(muted ? "mute" : "unmute") + " by " + reason);
    };
    // A fatal failure in SetUp keeps the test's body from running without a window.
    ASSERT_TRUE(create_main_window(f.state, true));
  }
  void show_tray() {
    auto items = build_tray(f.state);
    ASSERT_TRUE(items);
    f.state.tray.set(*items);
  }
  void set(bool paused, bool muted) {
    // Changes the live settings only, so config.json still doesn't exist afterwards; the voice
    // test relies on that.
    f.set([&](records::Config& c) {
      c.paused = paused;
      c.tts.muted = muted;
    });
  }

  testing::AppFixture f;
  std::vector<std::string> steps;
};

TEST(TraySpec, SevenRowsInOrderWithTheMarksOfTheSettings) {
  // The State isn't used here, but the fixture loads the English catalogue that the labels below
  // come from.
  testing::AppFixture f;
  auto spec = tray_spec(/*paused=*/true, /*muted=*/false);
  EXPECT_EQ(spec.tooltip, "ZAV Tiller");
  std::vector<std::tuple<std::string, std::string, shell::TrayItemKind, bool>> rows;
  for (const auto& item : spec.items) rows.emplace_back(item.id, item.label, item.kind, item.checked);
  using K = shell::TrayItemKind;
  // The marks are the settings turned round: paused = true leaves donations unticked, and muted =
  // false ticks the voice.
  EXPECT_EQ(rows, (decltype(rows){{"open", "Open", K::plain, false},
                                  {"", "", K::separator, false},
                                  {"donations", "Donations press keys", K::check, false},
                                  {"voice", "Chat voice", K::check, true},
                                  {"stop", "Stop everything", K::plain, false},
                                  {"", "", K::separator, false},
                                  {"quit", "Quit", K::plain, false}}));
}

TEST_F(TrayTest, ActivateShowsTheWindowClosedIntoTheTray) {
  show_tray();
  f.windows.script_geometry("main", {0, 0, 1180, 780, false});
  f.windows.request_close("main");
  // The close waits for the page's flush; the window is gone once that is complete.
  f.windows.complete_flush();
  ASSERT_FALSE(f.windows.exists("main"));
  f.tray.activate();
  ASSERT_TRUE(f.windows.exists("main"));
  EXPECT_TRUE(f.windows.window("main").visible);
  f.tray.choose("open");
  // Two windows were created: one in SetUp and one by the activation. Choosing "open" with the
  // window already there made no third.
  EXPECT_EQ(f.windows.created().size(), 2u);
}

TEST_F(TrayTest, DonationsResumesAndPausesSavedAndLogged) {
  set(/*paused=*/true, false);
  show_tray();
  f.tray.choose("donations");
  EXPECT_EQ(f.saved_paused(), false);
  EXPECT_TRUE(f.tray.item("donations").checked);
  EXPECT_EQ(f.log_texts(), std::vector<std::string>{"Donations press keys again"});
  EXPECT_EQ(f.emitted("config").size(), 1u);

  f.tray.choose("donations");
  EXPECT_EQ(f.saved_paused(), true);
  EXPECT_FALSE(f.tray.item("donations").checked);
  EXPECT_EQ(f.log_texts().back(), "Donations paused");
  // One rewards sync for each of the two switches, the pause as well as the resume.
  EXPECT_EQ(steps, (std::vector<std::string>{"sync rewards", "sync rewards"}));
}

TEST_F(TrayTest, VoiceAsksTheSpeechToSwitchToTheOpposite) {
  set(false, /*muted=*/true);
  show_tray();
  f.tray.choose("voice");
  // The hook receives the translated reason, "tray menu", not the key "control.by_tray" that the
  // menu passes.
  EXPECT_EQ(steps, std::vector<std::string>{"unmute by tray menu"});
  EXPECT_EQ(f.saved_text(), std::nullopt) << "the speech side owns tts.muted";
}

TEST_F(TrayTest, StopPausesTheDonationsAndClearsTheMark) {
  show_tray();
  EXPECT_TRUE(f.tray.item("donations").checked);
  f.tray.choose("stop");
  EXPECT_EQ(steps,
            (std::vector<std::string>{"stop effects", "hide roulette", "clear speech", "sync rewards"}));
  EXPECT_EQ(f.saved_paused(), true);
  EXPECT_FALSE(f.tray.item("donations").checked);
  // Unlike the donations entry, stopping writes no line to the feed.
  EXPECT_TRUE(f.log_texts().empty());
}

TEST_F(TrayTest, QuitLetsThePageSaveAndEndsWithCodeZero) {
  show_tray();
  f.tray.choose("quit");
  EXPECT_EQ(steps, (std::vector<std::string>{"stop effects", "clear speech"}));
  // Choosing "quit" only starts the end: there is no exit code until the page's flush is complete.
  EXPECT_EQ(f.ui.exit_code(), std::nullopt);
  f.windows.complete_flush();
  EXPECT_EQ(f.ui.exit_code(), 0);
}

TEST_F(TrayTest, RelabelAndMarksWaitForTheTrayAndFollowTheLanguage) {
  tray_relabel(f.state);  // no tray yet: nothing to do, nothing fails
  tray_set_checks(f.state);
  show_tray();
  i18n::i18n_set_lang(i18n::Lang::uk);
  tray_relabel(f.state);
  EXPECT_EQ(f.tray.item("quit").label, i18n::i18n_translate(i18n::Lang::uk, "tray.quit"));
  // Needed beside the check above, which would also hold if the Ukrainian lookup fell back to the
  // English text.
  EXPECT_NE(f.tray.item("quit").label, "Quit");
  on_tray_menu(f.state, "no-such-entry");
  EXPECT_TRUE(steps.empty());
}

}  // namespace
}  // namespace zt::app
