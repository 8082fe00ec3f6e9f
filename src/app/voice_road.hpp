// The speech worker inside the shell: the voice controls over the State, and the hooks through which
// the tray, the hotkeys, the stop command, the settings save and the shut-down reach the queue.
#pragma once

#include "app/state.hpp"
#include "app/twitch_login.hpp"
#include "chat/audience.hpp"
#include "voice/controls.hpp"

namespace zt::app {

// Controls over the State's settings, the speech queue and the State's learning slot;
// a change is saved and published with save_and_publish_config.
[[nodiscard]] voice::VoiceControls voice_controls(State& state, voice::TtsQueue& queue);

// Fills tts_queue_clear, tts_queue_length, tts_skip and apply_voice_mute. `controls` must outlive
// the State's use of its hooks.
void hook_voice(State& state, voice::VoiceControls& controls);

// The follower look-up's Helix request: the program's own Twitch request with the configured client
// id, its error translated; it ends early once `stopped` says so. `state` and `twitch` must outlive
// it.
[[nodiscard]] chat::FollowersRequest twitch_followers_request(State& state, TwitchContext& twitch,
                                                              std::function<bool()> stopped);

}  // namespace zt::app
