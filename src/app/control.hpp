// Control without the window: the three global hotkeys, stop everything, and the donations and
// chat-voice switches that the tray and the hotkeys share.
//
// Hotkey slots, in registration order: the stop hotkey (`kill_hotkey`), the chat voice on/off
// (`tts.toggle_hotkey`) and skip the phrase being read (`tts.skip_hotkey`). A text the same as an
// earlier slot's (ASCII case ignored), or a combination the system or another slot already holds,
// is logged as "control.hotkey_twice" {keys}; one that does not read or that another program holds
// as "control.hotkey_failed" {keys, error}. Neither stops the other slots.
#pragma once

#include <cstdint>
#include <string_view>

#include "app/state.hpp"
#include "platform/shell/hotkeys.hpp"

namespace zt::app {

enum class HotkeyAction : std::uint8_t { stop = 0, voice = 1, skip = 2 };

// Main thread (posted there from any other). Releases every hotkey of the program, hands a copy of
// the settings to the effects engine, then registers the three slots from the settings.
void register_hotkeys(State& state);

// Main thread: a registered hotkey went down or up. Only a press acts.
void on_hotkey(State& state, HotkeyAction action, platform::shell::KeyState key_state);

// Any thread. Stops every effect, hides the roulette, clears the speech queue, pauses the donation
// triggers (saved and sent to the page) and brings the channel-points rewards in line.
void stop_everything(State& state);

// Any thread. Flips `paused` in one hold of the settings, saves and sends it, brings the rewards in
// line and logs "control.resumed" or "control.paused".
void toggle_donations(State& state);

// Any thread. Switches the chat voice to the opposite of `tts.muted`; `reason_key` names who asked
// ("control.by_tray", "control.by_hotkey").
void toggle_voice(State& state, std::string_view reason_key);

}  // namespace zt::app
