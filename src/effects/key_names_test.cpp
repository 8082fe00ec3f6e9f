/*
 * Checks the key tables from outside, through the public lookups. Single names, good and bad, are
 * compared with fixed numbers; then the full list of names is sent to evdev codes and back to show
 * that no two keys share a code and that the trip loses nothing. The modifier and mouse texts are
 * checked with short tables, including texts that must be skipped or fall back to left.
 */
#include "effects/key_names.hpp"

#include <gtest/gtest.h>

#include <set>

namespace zt::effects {
namespace {

// A second, hand-kept list of the accepted names: 26 letters, 10 digits, 10 numpad digits, 24 F
// keys and 46 others, 116 in all. A key added to the tables has to be added here too, or the round
// trip does not cover it.
std::vector<std::string> every_name() {
  std::vector<std::string> names;
  for (char c = 'A'; c <= 'Z'; ++c) names.push_back(std::string("Key") + c);
  for (char c = '0'; c <= '9'; ++c) {
    names.push_back(std::string("Digit") + c);
    names.push_back(std::string("Numpad") + c);
  }
  for (int f = 1; f <= 24; ++f) names.push_back("F" + std::to_string(f));
  for (const char* n : {"Backspace",     "Tab",          "Enter",          "NumpadEnter", "Pause",
                        "CapsLock",      "Escape",       "Space",          "PageUp",      "PageDown",
                        "End",           "Home",         "ArrowLeft",      "ArrowUp",     "ArrowRight",
                        "ArrowDown",     "PrintScreen",  "Insert",         "Delete",      "MetaLeft",
                        "MetaRight",     "ContextMenu",  "NumpadMultiply", "NumpadAdd",   "NumpadSubtract",
                        "NumpadDecimal", "NumpadDivide", "NumLock",        "ScrollLock",  "ShiftLeft",
                        "ShiftRight",    "ControlLeft",  "ControlRight",   "AltLeft",     "AltRight",
                        "Semicolon",     "Equal",        "Comma",          "Minus",       "Period",
                        "Slash",         "Backquote",    "BracketLeft",    "Backslash",   "BracketRight",
                        "Quote"}) {
    names.push_back(n);
  }
  return names;
}

TEST(KeyNames, NamesAndNonNames) {
  // The name "Key\xd0\x96" ends in one Cyrillic letter, which is two bytes, so the name is five
  // bytes long and fails the length test for letters. "F07" and "F+3" are accepted forms of F7 and
  // F3.
  struct Case {
    const char* name;
    // An int, so that -1 lies outside the 16-bit range of real keys.
    int vk;  // -1: not a key
    bool extended;
  } cases[] = {
      {"KeyQ", 0x51, false},
      {"Keyq", -1, false},
      {"Key\xd0\x96", -1, false},
      {"F", -1, false},
      {"F0", -1, false},
      {"F25", -1, false},
      {"F+", -1, false},
      {"F12", 0x7B, false},
      {"F07", 0x76, false},
      {"F+3", 0x72, false},
      {"F24", 0x87, false},
      {"Enter", 0x0D, false},
      {"NumpadEnter", 0x0D, true},
      {"ArrowUp", 0x26, true},
      {"ControlRight", 0xA3, true},
      {"AltRight", 0xA5, true},
      {"ControlLeft", 0xA2, false},
      {"NumpadDivide", 0x6F, true},
      {"Digit7", 0x37, false},
      {"Numpad3", 0x63, false},
      {"", -1, false},
      {"space", -1, false},
      {"Mouse1", -1, false},
  };
  for (const auto& c : cases) {
    auto key = key_input_for_name(c.name);
    if (c.vk < 0) {
      EXPECT_FALSE(key) << c.name;
      // Both lookups must agree on what is not a key.
      EXPECT_FALSE(key_name_to_vk(c.name)) << c.name;
      continue;
    }
    // ASSERT stops here, before an empty optional would be read below.
    ASSERT_TRUE(key) << c.name;
    EXPECT_EQ(key->vk, c.vk) << c.name;
    EXPECT_EQ(key->extended, c.extended) << c.name;
  }
}

TEST(KeyNames, EveryKeyHasItsOwnPhysicalCode) {
  const auto names = every_name();
  // Catches a name lost from the list, which would otherwise just shrink the test.
  ASSERT_EQ(names.size(), 116u);
  std::set<std::uint16_t> codes;
  for (const auto& n : names) {
    auto key = key_input_for_name(n);
    ASSERT_TRUE(key) << n;
    const auto code = evdev_code(*key);
    ASSERT_NE(code, 0) << n;
    // insert reports false for a code already seen. Enter and NumpadEnter share 0x0D, so this also
    // proves that the flag leads them to different codes.
    EXPECT_TRUE(codes.insert(code).second) << n << " shares a code";
    // Compares the whole pair, so a wrong extended flag fails as well as a wrong number.
    EXPECT_EQ(key_for_evdev_code(code), key) << n;
  }
  // Released by number alone (after a stop), 0x0D is the main Enter.
  EXPECT_EQ(evdev_code({0x0D, is_extended_vk(0x0D)}), evdev_code(*key_input_for_name("Enter")));
}

// "Shift" with a capital is skipped, and the second "shift" is kept at its place, so six texts
// give five keys.
TEST(KeyNames, ModifiersInListOrder) {
  auto keys = modifier_virtual_keys({"shift", "Shift", "ctrl", "win", "alt", "shift"});
  std::vector<KeyInput> want = {{0xA0, false}, {0xA2, false}, {0x5B, true}, {0xA4, false}, {0xA0, false}};
  EXPECT_EQ(keys, want);
}

TEST(KeyNames, ButtonTexts) {
  using K = ButtonAction::Kind;
  // "back" and the empty text stand for unknown texts, which act as the left button.
  struct Case {
    const char* text;
    K kind;
    MouseButton button;
  } cases[] = {{"right", K::button, MouseButton::right},
               {"middle", K::button, MouseButton::middle},
               {"x1", K::button, MouseButton::x1},
               {"x2", K::button, MouseButton::x2},
               {"wheel_up", K::wheel_up, MouseButton::left},
               {"wheel_down", K::wheel_down, MouseButton::left},
               {"left", K::button, MouseButton::left},
               {"back", K::button, MouseButton::left},
               {"", K::button, MouseButton::left}};
  for (const auto& c : cases) {
    auto a = button_action(c.text);
    EXPECT_EQ(a.kind, c.kind) << c.text;
    // A wheel action's button has no meaning, so it is not compared.
    if (a.kind == K::button) {
      EXPECT_EQ(a.button, c.button) << c.text;
    }
  }
  EXPECT_EQ(x_button_number(MouseButton::x2), 9u);
  EXPECT_EQ(button_name(MouseButton::x1), "x1");
}

}  // namespace
}  // namespace zt::effects
