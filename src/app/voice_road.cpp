#include "app/voice_road.hpp"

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
  voice::TtsQueue& queue = controls.queue;
  state.hooks.tts_queue_clear = [&queue] { voice::tts_queue_clear(queue); };
  state.hooks.tts_queue_length = [&queue] { return static_cast<std::uint64_t>(voice::tts_queue_len(queue)); };
  state.hooks.tts_skip = [&queue] { voice::tts_skip_current(queue); };
  state.hooks.apply_voice_mute = [&controls](bool muted, std::string reason) {
    voice::apply_voice_mute(controls, muted, reason);
  };
}

}  // namespace zt::app
