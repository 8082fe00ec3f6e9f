// Reading chat and donations aloud: the voice steps of the chat consumer (reward learning, enabled,
// blocked users, the control words, mute, the command match, one reading thread per matched
// message), the reading itself (audience, cooldown, filters, the river hold), the text filter and
// donations.
//
// Thread rules: any thread. The settings are a copy taken when the consumer started on a message.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "chat/audience.hpp"
#include "chat/message.hpp"
#include "voice/controls.hpp"

namespace zt::voice {

// The last accepted reading per command id + ":" + user id (monotonic).
struct VoiceCooldowns {
  std::mutex mutex;
  std::map<std::string, platform::MonotonicTime, std::less<>> last;
};
inline constexpr std::size_t kCooldownKeysBeforePruning = 1000;
inline constexpr std::chrono::milliseconds kMostRiverWait{3000};

// The chat river's verdict for a message: (id, user id, received, hold until) → may it be read.
// Waits at most until the hold time. Unset: no river, everything may be read.
using RiverAllows = std::function<bool(const std::string& id, const std::string& user_id,
                                       platform::MonotonicTime received, platform::MonotonicTime hold_until)>;

struct ReadingServices {
  VoiceControls& controls;
  chat::AudienceServices& audience;
  VoiceCooldowns& cooldowns;
  RiverAllows river_allows;
  // Runs one reading on a thread of its own; tests run it in place.
  std::function<void(std::function<void()>)> spawn = {};
};

// Removes every entry `seconds` or more old (an entry in the future counts as 0 s old).
void expire_entries_older_than(std::map<std::string, platform::MonotonicTime, std::less<>>& entries,
                               platform::MonotonicTime now, std::uint64_t seconds);

// The filtered text, or nothing when a banned word is in it or nothing is left.
[[nodiscard]] std::optional<std::string> prepare_tts_text(const records::Config& settings,
                                                          std::string_view text);

// The voice steps for one chat message; `received` is when the consumer started on it.
void voice_steps(ReadingServices& services, const chat::ChatMessage& message,
                 platform::MonotonicTime received);

// The reading of one matched message (the body of its thread).
struct ReadingTask {
  chat::ChatMessage message;
  records::Config settings;
  std::string command_id;
  std::string speaker;
  records::Who who;
  std::uint32_t cooldown_s = 0;
  std::string text;
  platform::MonotonicTime received;
};
void read_aloud_task(ReadingServices& services, const ReadingTask& task);

// The river check of a phrase: holds it until received + min(river_wait_ms, 3000) for the
// river's verdict; a refusal logs "voice.river_removed".
[[nodiscard]] std::function<bool()> tts_hold_until(ReadingServices& services,
                                                   const chat::ChatMessage& message,
                                                   platform::MonotonicTime received,
                                                   std::uint32_t river_wait_ms);

// A donation read aloud when it reaches `tts.donation_min` (0: never).
void speak_donation(VoiceControls& controls, const records::Config& settings, const std::string& name,
                    double amount, const std::string& text);

}  // namespace zt::voice
