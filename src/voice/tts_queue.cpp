/*
 * Passes phrases from the threads that speak to the worker, through a deque guarded by a mutex.
 * tts_enqueue freezes the settings and the token into an item and pushes it; take() sleeps on the
 * condition until there is an item or a stop. Interrupting the phrase being read goes another way,
 * through the skip counter, which needs no lock.
 */
#include "voice/tts_queue.hpp"

#include "zav/i18n/i18n.hpp"

namespace zt::voice {

TtsQueue::TtsQueue(platform::Clock& clock, std::filesystem::path tts_folder, VoiceLog log,
                   std::function<std::string()> maker_token)
    : tts_folder_(std::move(tts_folder)),
      log_(std::move(log)),
      maker_token_(std::move(maker_token)),
      wake_(clock) {}

std::optional<TtsItem> TtsQueue::take() {
  std::unique_lock lock(mutex_);
  wake_.wait(lock, [&] { return !items_.empty() || stopping_.load(); });
  // A stop wins over waiting phrases: they stay in the deque and are not handed out.
  if (stopping_.load()) return std::nullopt;
  TtsItem item = std::move(items_.front());
  items_.pop_front();
  return item;
}

void TtsQueue::stop() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex, or a take() that had just tested the flag and was about to sleep could
    // miss the notification.
    stopping_.store(true);
  }
  wake_.notify_all();
}

bool tts_queue_push(TtsQueue& queue, TtsItem item, std::uint64_t max_queue) {
  {
    std::lock_guard lock(queue.mutex_);
    // A limit of 0 counts as 1, so an empty queue accepts a phrase whatever the setting.
    if (queue.items_.size() >= std::max<std::uint64_t>(max_queue, 1)) return false;
    queue.items_.push_back(std::move(item));
  }
  queue.wake_.notify_one();
  return true;
}

void tts_queue_clear(TtsQueue& queue) {
  {
    std::lock_guard lock(queue.mutex_);
    queue.items_.clear();
  }
  // Raised after the deque is emptied. In the other order the worker could take an old phrase
  // after the raise, note the new number and read it out.
  queue.skip_generation.fetch_add(1);
}

void tts_skip_current(TtsQueue& queue) {
  queue.skip_generation.fetch_add(1);
}

std::size_t tts_queue_len(const TtsQueue& queue) {
  std::lock_guard lock(queue.mutex_);
  return queue.items_.size();
}

bool tts_enqueue(TtsQueue& queue, const records::Config& settings, std::string text, std::string speaker,
                 std::string line, std::function<bool()> river, const std::function<void()>& refused) {
  // Built before the queue's room is known, so the token is fetched even for a phrase that is then
  // refused. A volume setting of 50 becomes 0.5.
  TtsItem item{.text = without_control_characters(text),
               .speaker = std::move(speaker),
               .rate = settings.tts.rate,
               .device = settings.tts.device,
               .line = without_control_characters(line),
               .token = queue.maker_token(),
               .river = std::move(river),
               .volume = static_cast<float>(settings.tts.volume) / 100.0f};
  if (tts_queue_push(queue, std::move(item), settings.tts.max_queue)) return true;
  if (refused) {
    refused();
  } else {
    queue.log("skip", i18n::tr("voice.queue_full"));
  }
  return false;
}

}  // namespace zt::voice
