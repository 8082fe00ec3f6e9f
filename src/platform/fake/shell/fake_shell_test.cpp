/*
 * Checks the fakes themselves, since other tests rely on them to complain about unscripted calls,
 * to keep timers in order and to treat hotkey texts as combinations. The expected failures are
 * caught with EXPECT_NONFATAL_FAILURE, which passes only if the block reports exactly one failure
 * containing the given text.
 */
#include "platform/fake/shell/fake_shell.hpp"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

namespace zt::platform::fake_shell {
namespace {

TEST(FakeShell, UnscriptedCallsFailTheTest) {
  EXPECT_NONFATAL_FAILURE(
      {
        FakeFileDialog dialog;
        dialog.open_file({"main", "Pick a program", {}}, [](std::optional<std::string>) {});
      },
      "no answer scripted");
  EXPECT_NONFATAL_FAILURE(
      {
        FakeWebWindows windows;
        shell::WindowSpec spec;
        spec.label = "main";
        (void)windows.create(spec);
        (void)windows.geometry("main");
      },
      "never scripted");
  EXPECT_NONFATAL_FAILURE(
      {
        FakeHotkeys hotkeys;
        hotkeys.press("Ctrl+Shift+End");
      },
      "no such hotkey");
}

TEST(FakeShell, TimersRunInDueOrderWhenTheTestAdvances) {
  FakeShellUi ui;
  std::vector<int> order;
  ui.post_after(std::chrono::milliseconds(500), [&] { order.push_back(500); });
  ui.post_after(std::chrono::milliseconds(50), [&] {
    order.push_back(50);
    ui.post([&] { order.push_back(51); });
  });
  // The timer due at 50 runs and its posted task follows at once, while 500 lies beyond 499 and
  // stays. One more millisecond reaches exactly 500, which counts as due.
  ui.advance(std::chrono::milliseconds(499));
  EXPECT_EQ(order, (std::vector<int>{50, 51}));
  ui.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(order, (std::vector<int>{50, 51, 500}));
}

TEST(FakeShell, HotkeysReadTextsAsTheDesktopDoes) {
  FakeHotkeys hotkeys;
  hotkeys.refuse("Ctrl+Alt+F5");
  // The lower-case text matches the refused combination, and this add uses the refusal up.
  EXPECT_EQ(hotkeys.add("ctrl+alt+f5", [](shell::KeyState) {}).error().key, "hotkey.taken");
  EXPECT_EQ(hotkeys.add("Ctrl+Banana", [](shell::KeyState) {}).error().key, "hotkey.unknown_key");
  int pressed = 0;
  ASSERT_TRUE(
      hotkeys.add("Ctrl+Shift+End", [&](shell::KeyState s) { pressed += s == shell::KeyState::pressed; }));
  // Modifier order makes no difference, so this is the combination registered just above.
  EXPECT_EQ(hotkeys.add("Shift+Ctrl+End", [](shell::KeyState) {}).error().key, "hotkey.registered_twice");
  hotkeys.press("CTRL+SHIFT+END");
  EXPECT_EQ(pressed, 1);
}

}  // namespace
}  // namespace zt::platform::fake_shell
