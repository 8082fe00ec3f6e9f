/*
 * Checks the key name converters against tables of inputs and expected codes, then the two
 * modifier readers with single calls. An expected value of none means the converter must give
 * nothing, and such rows matter as much as the matches, since they fix where each naming scheme
 * ends. The two key tables differ on purpose over case and white space: the Source converter
 * forgives both and the Unreal one forgives neither. A name added to a converter's table needs a
 * row here too, as the expectations are written out separately.
 */
#include "ai/binds/key_names.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zt::ai::binds {
namespace {

using Expect = std::pair<const char*, std::optional<std::string>>;
// Converts to an empty optional inside an Expect pair, which keeps the rows for unknown names
// short.
const std::nullopt_t none = std::nullopt;

// Covers the fixed names and the edges of the rules. "F" alone is a letter while "Fx" is nothing,
// F24 is the last function key accepted, and a long run of zeros before the 3 still reads as F3.
// "SEMICOLON" is known as a word but "COMMA" is not. "KeyW" gives nothing because the program's
// own codes are not accepted as input.
TEST(GameKeyNames, SourceNames) {
  const std::vector<Expect> cases = {
      // letters, digits and punctuation
      {"w", "KeyW"},
      {" w\t", "KeyW"},
      {"Z", "KeyZ"},
      {"0", "Digit0"},
      {"9", "Digit9"},
      {"'", "Quote"},
      {",", "Comma"},
      {"-", "Minus"},
      {".", "Period"},
      {"/", "Slash"},
      {";", "Semicolon"},
      {"=", "Equal"},
      {"[", "BracketLeft"},
      {"\\", "Backslash"},
      {"]", "BracketRight"},
      {"`", "Backquote"},
      {"!", none},
      {"é", none},
      // function keys
      {"f12", "F12"},
      {"F05", "F5"},
      {"F+7", "F7"},
      {"F1", "F1"},
      {"F24", "F24"},
      {"F0", none},
      {"F25", none},
      {"Fx", none},
      {"F", "KeyF"},
      {"F000000000000000000003", "F3"},
      // modifiers
      {"SHIFT", "ShiftLeft"},
      {"lshift", "ShiftLeft"},
      {"RSHIFT", "ShiftRight"},
      {"CTRL", "ControlLeft"},
      {"LCTRL", "ControlLeft"},
      {"RCTRL", "ControlRight"},
      {"ALT", "AltLeft"},
      {"LALT", "AltLeft"},
      {"RALT", "AltRight"},
      // editing, locks, navigation
      {"TAB", "Tab"},
      {"space", "Space"},
      {"ENTER", "Enter"},
      {"ESCAPE", "Escape"},
      {"BACKSPACE", "Backspace"},
      {"CAPSLOCK", "CapsLock"},
      {"NUMLOCK", "NumLock"},
      {"SCROLLLOCK", "ScrollLock"},
      {"PAUSE", "Pause"},
      {"SEMICOLON", "Semicolon"},
      {"INS", "Insert"},
      {"DEL", "Delete"},
      {"HOME", "Home"},
      {"END", "End"},
      {"PGUP", "PageUp"},
      {"PGDN", "PageDown"},
      {"UPARROW", "ArrowUp"},
      {"DOWNARROW", "ArrowDown"},
      {"LEFTARROW", "ArrowLeft"},
      {"RIGHTARROW", "ArrowRight"},
      // keypad
      {"KP_INS", "Numpad0"},
      {"KP_END", "Numpad1"},
      {"KP_DOWNARROW", "Numpad2"},
      {"KP_PGDN", "Numpad3"},
      {"KP_LEFTARROW", "Numpad4"},
      {"KP_5", "Numpad5"},
      {"KP_RIGHTARROW", "Numpad6"},
      {"KP_HOME", "Numpad7"},
      {"KP_UPARROW", "Numpad8"},
      {"KP_PGUP", "Numpad9"},
      {"KP_DEL", "NumpadDecimal"},
      {"KP_SLASH", "NumpadDivide"},
      {"KP_MULTIPLY", "NumpadMultiply"},
      {"KP_MINUS", "NumpadSubtract"},
      {"KP_PLUS", "NumpadAdd"},
      {"kp_enter", "NumpadEnter"},
      // mouse
      {"MOUSE1", "Mouse1"},
      {"MOUSE2", "Mouse2"},
      {"MOUSE3", "Mouse3"},
      {"mouse4", "Mouse4"},
      {"MOUSE5", "Mouse5"},
      {"MWHEELUP", "WheelUp"},
      {"MWHEELDOWN", "WheelDown"},
      // unknown
      {"", none},
      {"   ", none},
      {"MOUSE_X", none},
      {"LWIN", none},
      {"COMMA", none},
      {"KeyW", none},
  };
  // EXPECT_EQ does not stop the test, so one run reports every failing row. The quotes make empty
  // names and those with white space visible in the message.
  for (const auto& [name, code] : cases) EXPECT_EQ(source_key_to_code(name), code) << '"' << name << '"';
}

// Exact spelling is the point of the rows that expect nothing: "a", "spacebar" and " Tab" each
// differ from a known name only by case or a space. "Numpad7" is the program's code, not the
// engine's "NumPadSeven", and is refused. A bare "NumPad" has the prefix but no digit word after
// it.
TEST(GameKeyNames, UnrealNames) {
  const std::vector<Expect> cases = {
      {"A", "KeyA"},
      {"Z", "KeyZ"},
      {"a", none},
      {"1", none},
      {"Zero", "Digit0"},
      {"One", "Digit1"},
      {"Two", "Digit2"},
      {"Three", "Digit3"},
      {"Four", "Digit4"},
      {"Five", "Digit5"},
      {"Six", "Digit6"},
      {"Seven", "Digit7"},
      {"Eight", "Digit8"},
      {"Nine", "Digit9"},
      {"NumPadZero", "Numpad0"},
      {"NumPadSeven", "Numpad7"},
      {"NumPadNine", "Numpad9"},
      {"Numpad7", none},
      {"NumPad", none},
      {"F5", "F5"},
      {"F12", "F12"},
      {"F0", none},
      {"F25", none},
      {"LeftMouseButton", "Mouse1"},
      {"RightMouseButton", "Mouse2"},
      {"MiddleMouseButton", "Mouse3"},
      {"ThumbMouseButton", "Mouse4"},
      {"ThumbMouseButton2", "Mouse5"},
      {"MouseScrollUp", "WheelUp"},
      {"MouseScrollDown", "WheelDown"},
      {"LeftShift", "ShiftLeft"},
      {"RightShift", "ShiftRight"},
      {"LeftControl", "ControlLeft"},
      {"RightControl", "ControlRight"},
      {"LeftAlt", "AltLeft"},
      {"RightAlt", "AltRight"},
      {"Tab", "Tab"},
      {"SpaceBar", "Space"},
      {"spacebar", none},
      {"Enter", "Enter"},
      {"Escape", "Escape"},
      {"BackSpace", "Backspace"},
      {"CapsLock", "CapsLock"},
      {"NumLock", "NumLock"},
      {"ScrollLock", "ScrollLock"},
      {"Pause", "Pause"},
      {"Insert", "Insert"},
      {"Delete", "Delete"},
      {"Home", "Home"},
      {"End", "End"},
      {"PageUp", "PageUp"},
      {"PageDown", "PageDown"},
      {"Up", "ArrowUp"},
      {"Down", "ArrowDown"},
      {"Left", "ArrowLeft"},
      {"Right", "ArrowRight"},
      {"Tilde", "Backquote"},
      {"Hyphen", "Minus"},
      {"Equals", "Equal"},
      {"LeftBracket", "BracketLeft"},
      {"RightBracket", "BracketRight"},
      {"Backslash", "Backslash"},
      {"Semicolon", "Semicolon"},
      {"Apostrophe", "Quote"},
      {"Comma", "Comma"},
      {"Period", "Period"},
      {"Slash", "Slash"},
      {"Add", "NumpadAdd"},
      {"Subtract", "NumpadSubtract"},
      {"Multiply", "NumpadMultiply"},
      {"Divide", "NumpadDivide"},
      {"Decimal", "NumpadDecimal"},
      {" Tab", none},
      {"Gamepad_FaceButton_Bottom", none},
  };
  // The name is printed as well because the two compared values show only codes, which would not
  // tell which row failed when nothing was returned.
  for (const auto& [name, code] : cases) EXPECT_EQ(unreal_key_to_code(name), code) << '"' << name << '"';
}

TEST(GameKeyNames, ModifierWords) {
  using Words = std::vector<std::string>;
  // The extra parentheses around Words keep the comma inside its braces from splitting the macro's
  // arguments.
  EXPECT_EQ(dota_modifier_words("LSHIFT+LCTRL"), (Words{"shift", "ctrl"}));
  EXPECT_EQ(dota_modifier_words(" alt "), (Words{"alt"}));
  // Left and right Alt both become alt and neither is dropped, so callers can receive the same
  // word twice.
  EXPECT_EQ(dota_modifier_words("LALT+RALT+ctrl+rshift"), (Words{"alt", "alt", "ctrl", "shift"}));
  EXPECT_EQ(dota_modifier_words("WIN"), Words{});
  EXPECT_EQ(dota_modifier_words(""), Words{});
  // Leading, doubled and trailing pluses produce empty pieces, which must add no words and must
  // not end the scan early.
  EXPECT_EQ(dota_modifier_words("++SHIFT+"), (Words{"shift"}));

  // The input names Alt first, yet shift leads the result: the order comes from the function, not
  // from the text.
  EXPECT_EQ(pubg_modifier_flags(",bAlt=True,bShift=True"), (Words{"shift", "alt"}));
  EXPECT_EQ(pubg_modifier_flags(",bCtrl=True,bAlt=True,bShift=True"), (Words{"shift", "ctrl", "alt"}));
  // The flag name is case-sensitive, unlike the Dota words above, where "ctrl" and "rshift" are
  // accepted.
  EXPECT_EQ(pubg_modifier_flags(",bshift=True"), Words{});
  // A flag that is present but False must count as absent, so the search has to include the value
  // and not just the name.
  EXPECT_EQ(pubg_modifier_flags(",bShift=False,bCtrl=False"), Words{});
}

}  // namespace
}  // namespace zt::ai::binds
