/*
 * Joins the speech queue and the Twitch sign-in to the shell's State through callables that hold
 * references and own nothing they work on. The controls come first, since the hooks stored in the
 * State reach the queue through them. The follower request stands apart and is run later, by
 * whoever looks a follower up.
 */
#include "app/voice_road.hpp"

#include "shared/twitch_auth/helix.hpp"
#include "zav/i18n/i18n.hpp"

namespace zt::app {

voice::VoiceControls voice_controls(State& state, voice::TtsQueue& queue) {
  return voice::VoiceControls{.config = state.config,
                              .queue = queue,
                              .learning = state.learning_command,
                              .save_and_publish_config = [&state](const config::PendingSave& copy) {
                                save_and_publish_config(state, copy);
                              }};
}

void hook_voice(State& state, voice::VoiceControls& controls) {
  // The hooks capture the queue this name refers to, not the name itself, so they stay valid after
  // the function returns.
  voice::TtsQueue& queue = controls.queue;
  state.hooks.tts_queue_clear = [&queue] { voice::tts_queue_clear(queue); };
  state.hooks.tts_queue_length = [&queue] { return static_cast<std::uint64_t>(voice::tts_queue_len(queue)); };
  state.hooks.tts_skip = [&queue] { voice::tts_skip_current(queue); };
  state.hooks.apply_voice_mute = [&controls](bool muted, std::string reason) {
    voice::apply_voice_mute(controls, muted, reason);
  };
}

chat::FollowersRequest twitch_followers_request(State& state, TwitchContext& twitch,
                                                std::function<bool()> stopped) {
  return [&state, &twitch, stopped = std::move(stopped)](
             records::Auth& auth, const std::string& path) -> std::expected<json::Value, std::string> {
    // A copy, so that this request gets its own stop test while the shared one keeps its own.
    twitch_auth::TwitchApi api = twitch.api;
    // `exiting` refers to the shared object's test; taken from the copy, the lambda would call
    // itself without end.
    api.should_stop = [&stopped, &exiting = twitch.api.should_stop] {
      return (stopped && stopped()) || (exiting && exiting());
    };
    auto body = twitch_auth::twitch_request(api, twitch.keyring, configured_client_id(state, twitch), auth,
                                            "GET", path);
    if (!body) return std::unexpected(i18n::tr(body.error()));
    return std::move(*body);
  };
}

}  // namespace zt::app
