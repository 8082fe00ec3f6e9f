/*
 * Translates key names to virtual-key numbers and those to evdev codes, and maps evdev codes back,
 * so that input read from a keyboard and input to be sent compare as the same KeyInput. Letters,
 * digits, numpad digits and F keys are worked out from their position in a range; the other keys
 * come from one table that is searched in both directions. The extended flag is derived on the
 * way, since it alone separates the two Enter keys. The mouse part turns step texts into actions
 * and buttons into names and X numbers. Nothing here changes after start, so calls need no locking
 * or order.
 */
#include "effects/key_names.hpp"

#include <linux/input-event-codes.h>

#include <array>
#include <charconv>

namespace zt::effects {
namespace {

// One row serves both directions. The extended flag is not stored: the lookups derive it from the
// number, with NumpadEnter as the single exception. Apart from the two Enter rows, no number may
// occur twice, or evdev_code would only find the first.
struct NamedKey {
  std::string_view name;
  std::uint16_t vk;
  std::uint16_t evdev;
};

// The named keys (letters, digits, numpad digits and F keys are computed below).
constexpr NamedKey kNamed[] = {
    {"Backspace", 0x08, KEY_BACKSPACE},
    {"Tab", 0x09, KEY_TAB},
    {"Enter", 0x0D, KEY_ENTER},
    {"NumpadEnter", 0x0D, KEY_KPENTER},
    {"Pause", 0x13, KEY_PAUSE},
    {"CapsLock", 0x14, KEY_CAPSLOCK},
    {"Escape", 0x1B, KEY_ESC},
    {"Space", 0x20, KEY_SPACE},
    {"PageUp", 0x21, KEY_PAGEUP},
    {"PageDown", 0x22, KEY_PAGEDOWN},
    {"End", 0x23, KEY_END},
    {"Home", 0x24, KEY_HOME},
    {"ArrowLeft", 0x25, KEY_LEFT},
    {"ArrowUp", 0x26, KEY_UP},
    {"ArrowRight", 0x27, KEY_RIGHT},
    {"ArrowDown", 0x28, KEY_DOWN},
    {"PrintScreen", 0x2C, KEY_SYSRQ},
    {"Insert", 0x2D, KEY_INSERT},
    {"Delete", 0x2E, KEY_DELETE},
    {"MetaLeft", 0x5B, KEY_LEFTMETA},
    {"MetaRight", 0x5C, KEY_RIGHTMETA},
    {"ContextMenu", 0x5D, KEY_COMPOSE},
    {"NumpadMultiply", 0x6A, KEY_KPASTERISK},
    {"NumpadAdd", 0x6B, KEY_KPPLUS},
    {"NumpadSubtract", 0x6D, KEY_KPMINUS},
    {"NumpadDecimal", 0x6E, KEY_KPDOT},
    {"NumpadDivide", 0x6F, KEY_KPSLASH},
    {"NumLock", 0x90, KEY_NUMLOCK},
    {"ScrollLock", 0x91, KEY_SCROLLLOCK},
    {"ShiftLeft", 0xA0, KEY_LEFTSHIFT},
    {"ShiftRight", 0xA1, KEY_RIGHTSHIFT},
    {"ControlLeft", 0xA2, KEY_LEFTCTRL},
    {"ControlRight", 0xA3, KEY_RIGHTCTRL},
    {"AltLeft", 0xA4, KEY_LEFTALT},
    {"AltRight", 0xA5, KEY_RIGHTALT},
    {"Semicolon", 0xBA, KEY_SEMICOLON},
    {"Equal", 0xBB, KEY_EQUAL},
    {"Comma", 0xBC, KEY_COMMA},
    {"Minus", 0xBD, KEY_MINUS},
    {"Period", 0xBE, KEY_DOT},
    {"Slash", 0xBF, KEY_SLASH},
    {"Backquote", 0xC0, KEY_GRAVE},
    {"BracketLeft", 0xDB, KEY_LEFTBRACE},
    {"Backslash", 0xDC, KEY_BACKSLASH},
    {"BracketRight", 0xDD, KEY_RIGHTBRACE},
    {"Quote", 0xDE, KEY_APOSTROPHE},
};

// evdev codes of the letters A..Z, the digits 0..9 and the numpad digits 0..9 (the kernel numbers
// keys by their place on the board, not alphabetically).
constexpr std::array<std::uint16_t, 26> kLetters = {
    KEY_A, KEY_B, KEY_C, KEY_D, KEY_E, KEY_F, KEY_G, KEY_H, KEY_I, KEY_J, KEY_K, KEY_L, KEY_M,
    KEY_N, KEY_O, KEY_P, KEY_Q, KEY_R, KEY_S, KEY_T, KEY_U, KEY_V, KEY_W, KEY_X, KEY_Y, KEY_Z};
// The index is the digit itself, so KEY_0 comes first although the kernel numbers it after KEY_9.
constexpr std::array<std::uint16_t, 10> kDigits = {KEY_0, KEY_1, KEY_2, KEY_3, KEY_4,
                                                   KEY_5, KEY_6, KEY_7, KEY_8, KEY_9};
constexpr std::array<std::uint16_t, 10> kNumpad = {KEY_KP0, KEY_KP1, KEY_KP2, KEY_KP3, KEY_KP4,
                                                   KEY_KP5, KEY_KP6, KEY_KP7, KEY_KP8, KEY_KP9};
// Index 0 is F1, matching virtual key 0x70. A table is needed because the kernel's codes jump
// after F10 and again after F12.
constexpr std::array<std::uint16_t, 24> kFunction = {KEY_F1,  KEY_F2,  KEY_F3,  KEY_F4,  KEY_F5,  KEY_F6,
                                                     KEY_F7,  KEY_F8,  KEY_F9,  KEY_F10, KEY_F11, KEY_F12,
                                                     KEY_F13, KEY_F14, KEY_F15, KEY_F16, KEY_F17, KEY_F18,
                                                     KEY_F19, KEY_F20, KEY_F21, KEY_F22, KEY_F23, KEY_F24};

// "F" followed by an unsigned decimal number 1..24; a leading '+' and leading zeros pass, as an
// unsigned decimal parse allows them.
std::optional<unsigned> function_number(std::string_view name) {
  // At least two characters, so digits[0] below exists.
  if (name.size() < 2 || name[0] != 'F') return std::nullopt;
  std::string_view digits = name.substr(1);
  // from_chars accepts no plus sign, so one is taken off here; "F++3" still fails on the second.
  if (digits[0] == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  unsigned n = 0;
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // The number must use up the whole text: "F12x" stops early and is refused, a number too large
  // for unsigned sets ec, and "F07" gives 7.
  if (ec != std::errc() || p != digits.data() + digits.size() || n < 1 || n > 24) return std::nullopt;
  return n;
}

}  // namespace

// 0x0D is not included: the number alone cannot tell the two Enter keys apart, so it counts as the
// main one.
bool is_extended_vk(std::uint16_t vk) {
  return (vk >= 0x21 && vk <= 0x28) || (vk >= 0x2C && vk <= 0x2E) || (vk >= 0x5B && vk <= 0x5D) ||
         vk == 0x6F || vk == 0xA3 || vk == 0xA5;
}

// Matching is exact, including case. The length tests come first, which makes the indexed
// character valid and lets longer names such as "NumpadAdd" go on to the table.
std::optional<KeyInput> key_input_for_name(std::string_view name) {
  if (name.size() == 4 && name.starts_with("Key") && name[3] >= 'A' && name[3] <= 'Z') {
    // The virtual key of a letter or digit is its ASCII code: "KeyQ" gives 0x51.
    return KeyInput{static_cast<std::uint16_t>(name[3]), false};
  }
  if (name.size() == 6 && name.starts_with("Digit") && name[5] >= '0' && name[5] <= '9') {
    return KeyInput{static_cast<std::uint16_t>(name[5]), false};
  }
  if (name.size() == 7 && name.starts_with("Numpad") && name[6] >= '0' && name[6] <= '9') {
    return KeyInput{static_cast<std::uint16_t>(0x60 + (name[6] - '0')), false};
  }
  // F1 is 0x70, hence the base one below it: F12 gives 0x6F + 12 = 0x7B.
  if (auto f = function_number(name)) return KeyInput{static_cast<std::uint16_t>(0x6F + *f), false};
  for (const auto& k : kNamed) {
    // NumpadEnter is marked by its name, as its number would give false.
    if (k.name == name) return KeyInput{k.vk, name == "NumpadEnter" || is_extended_vk(k.vk)};
  }
  return std::nullopt;
}

// Drops the flag, so "Enter" and "NumpadEnter" both give 0x0D here.
std::optional<std::uint16_t> key_name_to_vk(std::string_view name) {
  auto key = key_input_for_name(name);
  if (!key) return std::nullopt;
  return key->vk;
}

// Texts are compared exactly, so "Shift" is skipped. The flags agree with is_extended_vk: of these
// four keys only the left Windows key is extended.
std::vector<KeyInput> modifier_virtual_keys(const std::vector<std::string>& mods) {
  std::vector<KeyInput> keys;
  for (const auto& m : mods) {
    if (m == "ctrl") {
      keys.push_back({0xA2, false});
    } else if (m == "shift") {
      keys.push_back({0xA0, false});
    } else if (m == "alt") {
      keys.push_back({0xA4, false});
    } else if (m == "win") {
      keys.push_back({0x5B, true});
    }
  }
  return keys;
}

// The flag is read for 0x0D alone; for other numbers it makes no difference. The four ranges do
// not overlap, so their order is free.
std::uint16_t evdev_code(KeyInput key) {
  const std::uint16_t vk = key.vk;
  if (vk >= 'A' && vk <= 'Z') return kLetters[vk - 'A'];
  if (vk >= '0' && vk <= '9') return kDigits[vk - '0'];
  if (vk >= 0x60 && vk <= 0x69) return kNumpad[vk - 0x60];
  if (vk >= 0x70 && vk <= 0x87) return kFunction[vk - 0x70];
  // Must come before the table search, which would stop at the Enter row for both keys.
  if (vk == 0x0D) return key.extended ? KEY_KPENTER : KEY_ENTER;
  for (const auto& k : kNamed) {
    if (k.vk == vk) return k.evdev;
  }
  return 0;
}

// Searches the same tables backwards: KEY_Q is found at index 16 and gives 'A' + 16 = 0x51. Code 0
// is in no table, so it gives none.
std::optional<KeyInput> key_for_evdev_code(std::uint16_t code) {
  for (std::uint16_t i = 0; i < kLetters.size(); ++i) {
    if (kLetters[i] == code) return KeyInput{static_cast<std::uint16_t>('A' + i), false};
  }
  // Both digit tables have ten entries, so one loop covers them.
  for (std::uint16_t i = 0; i < 10; ++i) {
    if (kDigits[i] == code) return KeyInput{static_cast<std::uint16_t>('0' + i), false};
    if (kNumpad[i] == code) return KeyInput{static_cast<std::uint16_t>(0x60 + i), false};
  }
  for (std::uint16_t i = 0; i < kFunction.size(); ++i) {
    if (kFunction[i] == code) return KeyInput{static_cast<std::uint16_t>(0x70 + i), false};
  }
  for (const auto& k : kNamed) {
    // The flag is built just as in key_input_for_name; if the two differed, a key read from the
    // keyboard would not equal the same key looked up by name.
    if (k.evdev == code) return KeyInput{k.vk, k.name == "NumpadEnter" || is_extended_vk(k.vk)};
  }
  return std::nullopt;
}

// For the wheel kinds the left button is only a filler, so callers must look at kind before
// button.
ButtonAction button_action(std::string_view text) {
  using K = ButtonAction::Kind;
  if (text == "right") return {K::button, MouseButton::right};
  if (text == "middle") return {K::button, MouseButton::middle};
  if (text == "x1") return {K::button, MouseButton::x1};
  if (text == "x2") return {K::button, MouseButton::x2};
  if (text == "wheel_up") return {K::wheel_up, MouseButton::left};
  if (text == "wheel_down") return {K::wheel_down, MouseButton::left};
  return {K::button, MouseButton::left};
}

std::string_view button_name(MouseButton button) {
  switch (button) {
    case MouseButton::left: return "left";
    case MouseButton::middle: return "middle";
    case MouseButton::right: return "right";
    case MouseButton::x1: return "x1";
    case MouseButton::x2: return "x2";
  }
  // Reached only by a value outside the enumerators. With no default case above, compilers can
  // warn when a new button is not handled.
  return "left";
}

// The side buttons start at 8 because X uses 4 to 7 for scrolling.
unsigned x_button_number(MouseButton button) {
  switch (button) {
    case MouseButton::left: return 1;
    case MouseButton::middle: return 2;
    case MouseButton::right: return 3;
    case MouseButton::x1: return 8;
    case MouseButton::x2: return 9;
  }
  return 1;
}

}  // namespace zt::effects
