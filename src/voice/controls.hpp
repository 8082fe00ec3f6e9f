// Controlling the voice: the mute switch (panel, tray, hotkey, the assistant, chat), the skip and
// clear, the voice test, the three chat control words of the broadcaster and moderators, and
// teaching a voice command its channel-points reward by example.
//
// Thread rules: any thread. The settings mutex is held only for a compare-and-set and its copy; the
// learning mutex is never held together with it.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "shared/config/settings_store.hpp"
#include "voice/tts_queue.hpp"

namespace zt::voice {

// The id of the voice command waiting for its reward, or nothing. Not saved.
class LearningCommand {
 public:
  void set(std::optional<std::string> id) {
    std::lock_guard lock(mutex_);
    id_ = std::move(id);
  }
  [[nodiscard]] std::optional<std::string> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(id_, std::nullopt);
  }
  [[nodiscard]] std::optional<std::string> peek() const {
    std::lock_guard lock(mutex_);
    return id_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> id_;
};

// What the voice controls reach.
struct VoiceControls {
  config::SettingsStore& config;
  TtsQueue& queue;
  LearningCommand& learning;
  // Saves the copy to config.json, sends it to the main window as "config" and sets the tray's
  // check marks.
  std::function<void(const config::PendingSave&)> save_and_publish_config;
};

// The author of a chat message as the control words see them.
struct ChatAuthor {
  std::string name;
  bool is_broadcaster = false;
  bool is_moderator = false;
};

// Sets `tts.muted`; nothing at all when it already has that value. Muting empties the queue and
// stops the phrase being read. Saves, publishes, and logs "voice.muted"/"voice.unmuted" {by}.
void apply_voice_mute(VoiceControls& voice, bool muted, const std::string& by);
// The main window's switch: by "control.by_panel".
void set_voice_muted_by_panel(VoiceControls& voice, bool muted);
// Queues `text` as the voice test ("voice.test"), whatever `tts.enabled` and `tts.muted` say. An
// empty speaker is the settings' own.
void tts_test_phrase(VoiceControls& voice, std::string text, std::string speaker);
// Arms the reward learning for the command `id`; an empty id cancels it.
void learn_reward_start(VoiceControls& voice, const std::string& id);

// The first word of `text` split at white space, empty when there is none.
[[nodiscard]] std::string_view first_word(std::string_view text);

// The chat control words for a message that reached the voice steps (enabled, author not blocked).
// True when the message was one of them (it is then not read); false lets it go on.
bool voice_chat_control(VoiceControls& voice, const records::Config& settings, const ChatAuthor& author,
                        std::string_view text);

// The reward learning, the first voice step: for a message carrying a reward id while a command
// waits for one, that command takes the reward; saved, published, "voice.reward_linked" {name}.
void voice_learn_reward(VoiceControls& voice, std::string_view reward_id, const std::string& author_name);

}  // namespace zt::voice
