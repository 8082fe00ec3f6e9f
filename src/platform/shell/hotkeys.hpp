// System-wide hotkeys: a key combination that reaches the program whichever window has the focus.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "core/result.hpp"
#include "platform/shell/hotkey_text.hpp"

namespace zt::platform::shell {

enum class KeyState : std::uint8_t { pressed, released };

class Hotkeys {
 public:
  virtual ~Hotkeys() = default;

  // Main thread. Registers the combination written as `text` (see hotkey_text.hpp); `handler` runs
  // on the main thread for each press and release (a key held down reports one press, not the
  // key repeat). Caps Lock and Num Lock do not matter. Fails with the parse failures of
  // parse_hotkey, "hotkey.taken" {keys} when another program holds the combination (the system
  // refuses it), "hotkey.registered_twice" {keys} when this program already has it, and
  // "hotkey.no_such_key" {keys} when the keyboard has no such key.
  [[nodiscard]] virtual Status add(std::string_view text, std::function<void(KeyState)> handler) = 0;
  // Main thread. Releases every combination this program registered.
  virtual void remove_all() = 0;
};

}  // namespace zt::platform::shell
