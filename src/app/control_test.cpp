#include "app/control.hpp"

#include <gtest/gtest.h>

#include "app/testing/app_fixture.hpp"

namespace zt::app {
namespace {

namespace shell = platform::shell;

// One row: the three settings as typed, then the outcome expected from them. `registered` and
// `logged` are compared whole, so their order must follow the slots: stop, voice, skip.
struct HotkeyCase {
  const char* name;
  std::string kill, toggle, skip;
  std::string refused;  // a combination another program holds
  std::vector<std::string> registered;
  std::vector<std::string> logged;
};

TEST(RegisterHotkeys, SlotsTheirTextsAndTheirMessages) {
  // The two "set twice" rows take different branches. "ctrl+shift+END" is caught by the text
  // comparison in register_slot(), while "Shift+Ctrl+End" differs as text and is caught by the
  // error that add() returns.
  const std::vector<HotkeyCase> cases = {
      {"defaults",
       "Ctrl+Shift+End",
       "Ctrl+Shift+Home",
       "Ctrl+Shift+PageDown",
       "",
       {"Ctrl+Shift+End", "Ctrl+Shift+Home", "Ctrl+Shift+PageDown"},
       {}},
      {"unicode blanks trimmed, blank-only slot empty",
       "\u3000 Ctrl+Shift+End\u00a0",
       " \t ",
       "F9\u2003",
       "",
       {"Ctrl+Shift+End", "F9"},
       {}},
      {"same text in another case",
       "Ctrl+Shift+End",
       "ctrl+shift+END",
       "F9",
       "",
       {"Ctrl+Shift+End", "F9"},
       {"ctrl+shift+END is set twice, the second one doesn't work"}},
      {"same keys in another order",
       "Ctrl+Shift+End",
       "Shift+Ctrl+End",
       "",
       "",
       {"Ctrl+Shift+End"},
       {"Shift+Ctrl+End is set twice, the second one doesn't work"}},
      {"unreadable text",
       "Ctrl+Foo",
       "Ctrl+Shift+Home",
       "",
       "",
       {"Ctrl+Shift+Home"},
       {"Couldn't register Ctrl+Foo: Ctrl+Foo: unknown key \"Foo\""}},
      {"held by another program",
       "Ctrl+Shift+End",
       "Ctrl+Shift+Home",
       "Ctrl+Shift+PageDown",
       "Ctrl+Shift+Home",
       {"Ctrl+Shift+End", "Ctrl+Shift+PageDown"},
       {"Couldn't register Ctrl+Shift+Home: Ctrl+Shift+Home is taken by another program"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fixture for each row, so hotkeys and log lines of one row do not reach the next.
    testing::AppFixture f;
    f.set([&](records::Config& s) {
      s.kill_hotkey = c.kill;
      s.tts.toggle_hotkey = c.toggle;
      s.tts.skip_hotkey = c.skip;
    });
    // Has to precede the registration, which is when the refusal is met.
    if (!c.refused.empty()) f.hotkeys.refuse(c.refused);
    register_hotkeys(f.state);
    EXPECT_EQ(f.hotkeys.registered(), c.registered);
    EXPECT_EQ(f.log_texts(), c.logged);
  }
}

TEST(RegisterHotkeys, EachPassStartsAfreshAndTellsTheEffectsEngine) {
  testing::AppFixture f;
  int effects_told = 0;
  f.state.hooks.apply_effects_settings = [&](const records::Config& c) {
    EXPECT_EQ(c.kill_hotkey, "Ctrl+Shift+End");
    ++effects_told;
  };
  register_hotkeys(f.state);
  register_hotkeys(f.state);
  EXPECT_EQ(f.hotkeys.registered().size(), 3u);
  EXPECT_EQ(f.hotkeys.remove_all_calls(), 2);
  EXPECT_EQ(effects_told, 2);
  // An empty log shows that the second pass did not clash with the hotkeys of the first.
  EXPECT_TRUE(f.log_texts().empty());
}

TEST(RegisterHotkeys, FromAnotherThreadItRunsOnTheMainOne) {
  testing::AppFixture f;
  f.ui.set_on_main_thread(false);
  register_hotkeys(f.state);
  EXPECT_TRUE(f.hotkeys.registered().empty());
  // Switched back before the posted work runs; otherwise register_hotkeys() would post itself
  // again instead of registering.
  f.ui.set_on_main_thread(true);
  f.ui.run_posted();
  EXPECT_EQ(f.hotkeys.registered().size(), 3u);
}

TEST(OnHotkey, OnlyAPressActsAndEachSlotDoesItsJob) {
  testing::AppFixture f;
  std::vector<std::string> steps;
  f.state.hooks.stop_all_effects = [&] { steps.push_back("stop effects"); };
  f.state.hooks.tts_skip = [&] { steps.push_back("skip"); };
  f.state.hooks.apply_voice_mute = [&](bool muted, std::string reason) {
    steps.push_back(std::string(muted ? "mute" : "unmute") + " by " + reason);
  };
  register_hotkeys(f.state);

  // The releases go first, while no action has run yet, so the empty list and the missing save can
  // be put down to them alone.
  f.hotkeys.press("Ctrl+Shift+End", shell::KeyState::released);
  f.hotkeys.press("Ctrl+Shift+Home", shell::KeyState::released);
  f.hotkeys.press("Ctrl+Shift+PageDown", shell::KeyState::released);
  EXPECT_TRUE(steps.empty());
  EXPECT_EQ(f.saved_paused(), std::nullopt) << "nothing saved";

  f.hotkeys.press("Ctrl+Shift+Home");
  f.hotkeys.press("Ctrl+Shift+PageDown");
  f.hotkeys.press("Ctrl+Shift+End");
  // The voice starts unmuted, so the toggle asks for a mute; "by hotkey" is the translated
  // "control.by_hotkey".
  EXPECT_EQ(steps, (std::vector<std::string>{"mute by hotkey", "skip", "stop effects"}));
  // Of the three actions, the stop is the one that writes `paused`.
  EXPECT_EQ(f.saved_paused(), true);
}

}  // namespace
}  // namespace zt::app
