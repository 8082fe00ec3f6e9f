/*
 * Each press or release first changes the set of what is down, then goes to the injector. Wheel
 * turns pass by the sets, so release_all_inputs never has to undo one.
 */
#include "effects/held_inputs.hpp"

#include <vector>

namespace zt::effects {

void HeldInputs::send_key(KeyInput key, bool press) {
  {
    std::lock_guard guard(keys_mutex_);
    if (press) {
      keys_.insert(key);
    } else {
      keys_.erase(key);
    }
  }
  input_.key(evdev_code(key), press);
}

void HeldInputs::send_button(MouseButton button, bool press) {
  {
    std::lock_guard guard(buttons_mutex_);
    if (press) {
      buttons_.insert(button);
    } else {
      buttons_.erase(button);
    }
  }
  input_.button(x_button_number(button), press);
}

void HeldInputs::send_mouse_button(std::string_view button, bool press) {
  const ButtonAction action = button_action(button);
  if (action.kind != ButtonAction::Kind::button) {
    if (!press) return;
    // X11 reports the wheel as buttons 4 (up) and 5 (down), and a press with its release makes one
    // notch.
    const unsigned notch = action.kind == ButtonAction::Kind::wheel_up ? 4 : 5;
    input_.button(notch, true);
    input_.button(notch, false);
    return;
  }
  send_button(action.button, press);
}

void HeldInputs::release_all_inputs() {
  std::set<KeyInput> keys;
  {
    std::lock_guard guard(keys_mutex_);
    // The swap empties the shared set in one step, so another stop finds none of these keys to
    // release again.
    keys.swap(keys_);
  }
  for (const KeyInput& key : keys) input_.key(evdev_code(key), false);
  std::vector<MouseButton> buttons;
  {
    std::lock_guard guard(buttons_mutex_);
    // Copied, not swapped: send_button takes this same lock and erases each button itself.
    buttons.assign(buttons_.begin(), buttons_.end());
  }
  // The enum's order is the names' order: left, middle, right, x1, x2.
  for (MouseButton b : buttons) send_button(b, false);
}

std::set<KeyInput> HeldInputs::held_keys() const {
  std::lock_guard guard(keys_mutex_);
  return keys_;
}

std::set<MouseButton> HeldInputs::held_buttons() const {
  std::lock_guard guard(buttons_mutex_);
  return buttons_;
}

}  // namespace zt::effects
