// The keys and mouse buttons the program holds down, so that a stop can let every one of them go.
//
// A key is recorded exactly as it was pressed (its number and its extended flag), and let go exactly
// so: Enter and NumpadEnter are two keys. The wheel is never held.
//
// Thread rules: any thread presses and releases (the worker's steps, a stop). Each set has its own
// lock, held only while the set changes, never while an event is sent.
#pragma once

#include <mutex>
#include <set>
#include <string_view>

#include "effects/key_names.hpp"
#include "platform/pc/input.hpp"

namespace zt::effects {

class HeldInputs {
 public:
  explicit HeldInputs(platform::InputInjector& input) : input_(input) {}

  void send_key(KeyInput key, bool press);
  // A button by its step name ("right", "x1", "wheel_up", anything else is the left button).
  // A wheel name turns one notch on the press and does nothing on the release.
  void send_mouse_button(std::string_view button, bool press);
  // Lets go of every held key (in ascending order) and button (in name order).
  void release_all_inputs();

  [[nodiscard]] std::set<KeyInput> held_keys() const;
  [[nodiscard]] std::set<MouseButton> held_buttons() const;

 private:
  void send_button(MouseButton button, bool press);

  platform::InputInjector& input_;
  mutable std::mutex keys_mutex_;
  std::set<KeyInput> keys_;
  mutable std::mutex buttons_mutex_;
  std::set<MouseButton> buttons_;
};

}  // namespace zt::effects
