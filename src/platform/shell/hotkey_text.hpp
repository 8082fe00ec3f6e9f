// The text form of a global hotkey, as the settings store it: "Ctrl+Shift+End".
//
// Tokens are joined by '+' and compared ignoring ASCII case; modifiers come first, the key last.
// One token alone is a key without modifiers. Modifier names: Alt/Option, Ctrl/Control/CmdOrCtrl/
// CmdOrControl/CommandOrCtrl/CommandOrControl, Shift, Super/Cmd/Command (the Windows key). Keys:
// the keyboard code names the settings page writes ("KeyS", "Digit1", "F9", "End", "PageDown",
// "Numpad5", "Minus"), a few short aliases ("Up", "Esc", "Return"), and a single letter, digit or
// punctuation character.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/result.hpp"

namespace zt::platform::shell {

enum Modifier : std::uint8_t {
  modifier_ctrl = 1,
  modifier_shift = 2,
  modifier_alt = 4,
  modifier_super = 8,
};

struct HotkeyCombo {
  std::uint8_t modifiers = 0;    // Modifier bits
  std::string_view code;         // canonical code name ("KeyS")
  std::string_view keysym_name;  // the X keysym name of that key ("s"), for the X11 side

  friend bool operator==(const HotkeyCombo& a, const HotkeyCombo& b) {
    return a.modifiers == b.modifiers && a.code == b.code;
  }
};

// Fails with "hotkey.empty_part" {keys} (an empty token, as in "Ctrl++A" or ""),
// "hotkey.after_key" {keys, token} (a token after the key), "hotkey.no_key" {keys} (modifiers only)
// or "hotkey.unknown_key" {keys, key}.
[[nodiscard]] Result<HotkeyCombo> parse_hotkey(std::string_view text);

}  // namespace zt::platform::shell
