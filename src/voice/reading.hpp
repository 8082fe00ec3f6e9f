// Reading chat and donations aloud: the voice steps of the chat consumer (reward learning, enabled,
// blocked users, the control words, mute, the command match, the matched message handed to the
// reading workers), the reading itself (audience, cooldown, filters, the river hold), the text filter and
// donations.
//
// Thread rules: any thread. The settings are a copy taken when the consumer started on a message.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "chat/audience.hpp"
#include "chat/drop_tally.hpp"
#include "chat/message.hpp"
#include "core/thread_pool.hpp"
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

// The readings of matched messages: a few run side by side and a few more wait, so that a raid
// against a slow follower look-up or river never costs a thread per message; what does not fit is
// dropped. stop() joins the workers, and what they wait on (a follower look-up) asks stopping() to
// end early.
inline constexpr std::size_t kReadingWorkers = 4;
inline constexpr std::size_t kReadingQueued = 32;

class ReadingThreads {
 public:
  explicit ReadingThreads(std::size_t workers = kReadingWorkers, std::size_t queued = kReadingQueued);
  // stop().
  ~ReadingThreads();
  ReadingThreads(const ReadingThreads&) = delete;
  ReadingThreads& operator=(const ReadingThreads&) = delete;

  // Runs `body` on a reading worker ("voice-reading"). Nothing when it is taken or when stopping (the
  // reading is dropped); the translated reason when it is dropped because too many wait (`full` is
  // then set), or the system's when no worker could be made.
  [[nodiscard]] std::optional<std::string> start(std::function<void()> body, bool* full = nullptr);
  // Refuses new readings from now on and waits for those under way; those still waiting are dropped.
  void stop();
  [[nodiscard]] bool stopping() const { return stopping_->load(); }
  // Whether stop() was called, for what outlives this (a shared follower look-up).
  [[nodiscard]] std::function<bool()> stopped_check() const {
    return [stopping = stopping_] { return stopping->load(); };
  }
  // The workers made so far (tests).
  [[nodiscard]] std::size_t kept() const { return pool_.workers(); }

 private:
  const std::shared_ptr<std::atomic<bool>> stopping_ = std::make_shared<std::atomic<bool>>(false);
  ThreadPool pool_;
};

struct ReadingServices {
  VoiceControls& controls;
  chat::AudienceServices& audience;
  VoiceCooldowns& cooldowns;
  RiverAllows river_allows;
  // Runs one reading in place of `threads`; tests run it on the calling thread.
  std::function<void(std::function<void()>)> spawn = {};
  // The readings a full pool dropped, told in the feed once per window with their count.
  std::unique_ptr<chat::DropTally> drops = std::make_unique<chat::DropTally>(audience.clock);
  // Declared last, so that its threads, which use the members above, end before those go.
  std::unique_ptr<ReadingThreads> threads = std::make_unique<ReadingThreads>();
};

// Removes every entry `seconds` or more old (an entry in the future counts as 0 s old).
void expire_entries_older_than(std::map<std::string, platform::MonotonicTime, std::less<>>& entries,
                               platform::MonotonicTime now, std::uint64_t seconds);

// The filtered text, or nothing when a banned word is in it or nothing is left; control characters
// go before any filter looks at the text.
[[nodiscard]] std::optional<std::string> prepare_tts_text(const records::Config& settings,
                                                          std::string_view outside);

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
