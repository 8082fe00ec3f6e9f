// The one speech queue of the process: every phrase the program says aloud waits here, in order,
// for the speech worker (tts_worker.hpp).
//
// A skip or a clear raises `skip_generation`; the worker notes it when a phrase's audio is on its
// way and stops that phrase once it has moved on.
//
// Thread rules: every function may be called from any thread. The queue mutex is held only to add,
// take, drop or count phrases.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "codec/records/settings.hpp"
#include "core/unicode_text.hpp"
#include "platform/clock.hpp"

namespace zt::voice {

// The feed's log function: (kind, already translated text).
using VoiceLog = std::function<void(std::string_view kind, std::string text)>;

// One phrase, fixed when it is queued.
struct TtsItem {
  std::string text;
  std::string speaker;
  std::string rate;
  // The output device's name; "" is the default output.
  std::string device;
  // The feed's "tts" line when the phrase starts to play.
  std::string line;
  // The maker-service access token; "" when there was none.
  std::string token;
  // Whether the phrase may still be read (the chat river's verdict); absent for donations and tests.
  std::function<bool()> river;
  float volume = 0.8f;
};

class TtsQueue {
 public:
  // `maker_token` gives the maker-service access token of the moment ("" when signed out).
  TtsQueue(platform::Clock& clock, std::filesystem::path tts_folder, VoiceLog log,
           std::function<std::string()> maker_token);
  TtsQueue(const TtsQueue&) = delete;
  TtsQueue& operator=(const TtsQueue&) = delete;

  [[nodiscard]] const std::filesystem::path& tts_folder() const { return tts_folder_; }
  // A line of the feed; the names and texts of viewers in it lose their control characters.
  void log(std::string_view kind, const std::string& text) const {
    if (log_) log_(kind, without_control_characters(text));
  }
  [[nodiscard]] std::string maker_token() const { return maker_token_ ? maker_token_() : std::string(); }

  // Raised by every skip and every clear.
  std::atomic<std::uint64_t> skip_generation{0};

  // ---- for the worker

  // Blocks until a phrase waits (then takes it) or stop() was called (then nothing).
  [[nodiscard]] std::optional<TtsItem> take();
  // Ends take() for good, now and later.
  void stop();
  [[nodiscard]] bool is_stopping() const { return stopping_.load(); }

 private:
  friend bool tts_queue_push(TtsQueue& queue, TtsItem item, std::uint64_t max_queue);
  friend void tts_queue_clear(TtsQueue& queue);
  friend std::size_t tts_queue_len(const TtsQueue& queue);

  const std::filesystem::path tts_folder_;
  const VoiceLog log_;
  const std::function<std::string()> maker_token_;
  mutable std::mutex mutex_;
  platform::Condition wake_;
  std::deque<TtsItem> items_;
  std::atomic<bool> stopping_{false};
};

// Appends the phrase when fewer than max(max_queue, 1) wait and wakes the worker; false (the phrase
// dropped) otherwise.
bool tts_queue_push(TtsQueue& queue, TtsItem item, std::uint64_t max_queue);
// Drops every waiting phrase, then raises the skip generation, which also stops the one being read.
void tts_queue_clear(TtsQueue& queue);
// Raises the skip generation: the phrase being read stops, the waiting ones stay.
void tts_skip_current(TtsQueue& queue);
// The number of waiting phrases (the one being read is no longer among them).
[[nodiscard]] std::size_t tts_queue_len(const TtsQueue& queue);

// Queues a phrase with the voice settings of `settings` (rate, device, volume / 100) and the token
// of the moment; the spoken text and the feed line lose their control characters. A full queue gives
// false and calls `refused`, or without one logs "skip" "voice.queue_full". It does not look at
// `tts.enabled` or `tts.muted`: its callers do.
bool tts_enqueue(TtsQueue& queue, const records::Config& settings, std::string text, std::string speaker,
                 std::string line, std::function<bool()> river, const std::function<void()>& refused = {});

}  // namespace zt::voice
