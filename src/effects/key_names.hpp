// Key and button names of steps and settings, and what they mean on the wire.
//
// Keys are named by their physical position, as the W3C UI Events `code` values ("KeyS",
// "AltLeft", "NumpadEnter"). Each name has a Windows-style virtual-key number: that number is the
// identity the settings, the block allow-list and the game integration compare. What actually goes
// to the X server is the evdev code of the same physical key (+8 gives the X key code).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zt::effects {

// A key as pressed: its virtual-key number and the extended flag. Enter and NumpadEnter share
// 0x0D and differ only by the flag, so the pair, not the number, is what identifies a key.
struct KeyInput {
  std::uint16_t vk = 0;
  bool extended = false;

  friend auto operator<=>(const KeyInput&, const KeyInput&) = default;
};

// The virtual key of a name, or none when the name is not one of the accepted keys.
[[nodiscard]] std::optional<std::uint16_t> key_name_to_vk(std::string_view name);
// The name's key with its extended flag.
[[nodiscard]] std::optional<KeyInput> key_input_for_name(std::string_view name);
// Whether a virtual key is sent as an extended key when only its number is known.
[[nodiscard]] bool is_extended_vk(std::uint16_t vk);

// The keys of a step's `mods` list in list order: "ctrl", "shift", "alt", "win" (the left-hand
// keys); other entries are skipped, duplicates kept.
[[nodiscard]] std::vector<KeyInput> modifier_virtual_keys(const std::vector<std::string>& mods);

// The evdev code of a key (linux/input-event-codes.h), 0 when the key has none.
[[nodiscard]] std::uint16_t evdev_code(KeyInput key);
// The reverse, for events read from physical keyboards: the key with its extended flag.
[[nodiscard]] std::optional<KeyInput> key_for_evdev_code(std::uint16_t code);

enum class MouseButton : std::uint8_t { left, middle, right, x1, x2 };

// What a step's `button` text does: a button to press and release, or one wheel notch.
struct ButtonAction {
  enum class Kind : std::uint8_t { button, wheel_up, wheel_down } kind = Kind::button;
  MouseButton button = MouseButton::left;
};
// "right", "middle", "x1", "x2", "wheel_up", "wheel_down"; anything else (also "left") is left.
[[nodiscard]] ButtonAction button_action(std::string_view text);
// The canonical name kept in the held-buttons set ("left", "middle", "right", "x1", "x2").
[[nodiscard]] std::string_view button_name(MouseButton button);
// X button numbers: 1 left, 2 middle, 3 right, 8 and 9 the side buttons.
[[nodiscard]] unsigned x_button_number(MouseButton button);

}  // namespace zt::effects
