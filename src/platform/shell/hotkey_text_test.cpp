/*
 * Runs parse_hotkey over tables of accepted and refused texts, so a new spelling needs just a row.
 * Accepted rows check the bits, code and keysym name; refused rows check the failure key and that
 * the keys argument gives back the text unchanged.
 */
#include "platform/shell/hotkey_text.hpp"

#include <gtest/gtest.h>

namespace zt::platform::shell {
namespace {

TEST(HotkeyText, ReadsModifiersAndKeys) {
  struct Case {
    std::string_view text;
    std::uint8_t modifiers;
    std::string_view code;
    std::string_view keysym;
  };
  const Case cases[] = {
      {"Ctrl+Shift+End", modifier_ctrl | modifier_shift, "End", "End"},
      {"ctrl + shift + pagedown", modifier_ctrl | modifier_shift, "PageDown", "Next"},
      {"CommandOrControl+Alt+KeyS", modifier_ctrl | modifier_alt, "KeyS", "s"},
      {"Super+Digit1", modifier_super, "Digit1", "1"},
      {"Option+F24", modifier_alt, "F24", "F24"},
      {"F9", 0, "F9", "F9"},
      {"s", 0, "KeyS", "s"},
      {"Ctrl+7", modifier_ctrl, "Digit7", "7"},
      {"Ctrl+/", modifier_ctrl, "Slash", "slash"},
      {"Shift+Numpad5", modifier_shift, "Numpad5", "KP_5"},
      {"Ctrl+Up", modifier_ctrl, "ArrowUp", "Up"},
      // One token alone is always the key: "Shift" names no key.
      {"Ctrl+Ctrl+Home", modifier_ctrl, "Home", "Home"},
  };
  for (const auto& c : cases) {
    auto combo = parse_hotkey(c.text);
    // Stops the test here because combo is dereferenced below; the streamed error is read only
    // when the parse failed.
    ASSERT_TRUE(combo) << c.text << ": " << combo.error().key;
    EXPECT_EQ(combo->modifiers, c.modifiers) << c.text;
    EXPECT_EQ(combo->code, c.code) << c.text;
    EXPECT_EQ(combo->keysym_name, c.keysym) << c.text;
  }
}

// Ctrl+A+B and A+Ctrl show that nothing may follow the key, be it another key or a modifier. Shift
// and Ctrl+Shift fail differently because a lone piece is looked up only as a key.
TEST(HotkeyText, RefusesBrokenTexts) {
  struct Case {
    std::string_view text;
    std::string_view key;
  };
  const Case cases[] = {
      {"", "hotkey.empty_part"},          {"Ctrl++A", "hotkey.empty_part"},
      {"Ctrl+", "hotkey.empty_part"},     {"Ctrl+Shift", "hotkey.no_key"},
      {"Ctrl+A+B", "hotkey.after_key"},   {"A+Ctrl", "hotkey.after_key"},
      {"Shift", "hotkey.unknown_key"},    {"Ctrl+Banana", "hotkey.unknown_key"},
      {"Ctrl+F25", "hotkey.unknown_key"},
  };
  for (const auto& c : cases) {
    auto combo = parse_hotkey(c.text);
    ASSERT_FALSE(combo) << c.text;
    EXPECT_EQ(combo.error().key, c.key) << c.text;
    EXPECT_EQ(combo.error().arg("keys"), c.text);
  }
  // The key argument carries just the piece that failed, not the whole text.
  EXPECT_EQ(parse_hotkey("Ctrl+Banana").error().arg("key"), "Banana");
}

}  // namespace
}  // namespace zt::platform::shell
