#include "platform/linux/shell/x_hotkeys.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/linux/shell/gtk_shell_ui.hpp"
#include "platform/linux/shell/test_loop.hpp"

// clang-format off
// Last: Xlib defines macros (None, Status) that clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/keysym.h>
// clang-format on

namespace zt::platform::linux_shell {
namespace {

using testing::pump_for;
using testing::pump_until;

// xdotool is the independent peer here: it types through the X server as a keyboard would.
void xdotool(const std::string& args) {
  ASSERT_EQ(std::system(("xdotool " + args).c_str()), 0) << args;
}

class HotkeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto created = GtkShellUi::create("zt-hotkey-test");
    ASSERT_TRUE(created);
    ui_ = std::move(*created);
    hotkeys_ = std::make_unique<XHotkeys>();
  }
  void TearDown() override {
    hotkeys_.reset();
    ui_.reset();
  }

  std::unique_ptr<GtkShellUi> ui_;
  std::unique_ptr<XHotkeys> hotkeys_;
};

TEST_F(HotkeyTest, FiresOncePerPressWithAndWithoutNumLock) {
  int presses = 0, releases = 0;
  ASSERT_TRUE(hotkeys_->add(" ctrl+Shift+End ", [&](shell::KeyState s) {
    (s == shell::KeyState::pressed ? presses : releases)++;
  }));
  int other = 0;
  ASSERT_TRUE(hotkeys_->add("Ctrl+Shift+Home", [&](shell::KeyState) { ++other; }));

  xdotool("key ctrl+shift+End");
  ASSERT_TRUE(pump_until([&] { return releases == 1; }));
  EXPECT_EQ(presses, 1);

  xdotool("key Num_Lock");
  xdotool("key ctrl+shift+End");
  bool fired = pump_until([&] { return releases == 2; });
  xdotool("key Num_Lock");
  ASSERT_TRUE(fired);
  EXPECT_EQ(presses, 2);

  // The key alone, or with other modifiers, is not the combination; and it reaches nobody else's.
  xdotool("key End ctrl+End ctrl+alt+shift+End");
  pump_for(std::chrono::milliseconds(150));
  EXPECT_EQ(presses, 2);
  EXPECT_EQ(other, 0);

  hotkeys_->remove_all();
  xdotool("key ctrl+shift+End");
  pump_for(std::chrono::milliseconds(150));
  EXPECT_EQ(presses, 2);
}

TEST_F(HotkeyTest, RefusesWhatIsTakenTwiceOrUnreadable) {
  // Another client holds Ctrl+Alt+F5 (with Num Lock off only: one taken variant is enough).
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  XGrabKey(other, XKeysymToKeycode(other, XK_F5), ControlMask | Mod1Mask, XDefaultRootWindow(other), False,
           GrabModeAsync, GrabModeAsync);
  XSync(other, False);

  auto taken = hotkeys_->add("Ctrl+Alt+F5", [](shell::KeyState) {});
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().key, "hotkey.taken");
  EXPECT_EQ(taken.error().arg("keys"), "Ctrl+Alt+F5");

  // Nothing of ours is left grabbed: once the other client lets go, the combination is free.
  XCloseDisplay(other);
  EXPECT_TRUE(hotkeys_->add("Ctrl+Alt+F5", [](shell::KeyState) {}));

  // (Combinations of their own: the tests of this file may run side by side on one X server.)
  ASSERT_TRUE(hotkeys_->add("Ctrl+Shift+F7", [](shell::KeyState) {}));
  EXPECT_EQ(hotkeys_->add("Shift+Ctrl+F7", [](shell::KeyState) {}).error().key, "hotkey.registered_twice");
  EXPECT_EQ(hotkeys_->add("Ctrl+Banana", [](shell::KeyState) {}).error().key, "hotkey.unknown_key");
}

}  // namespace
}  // namespace zt::platform::linux_shell
