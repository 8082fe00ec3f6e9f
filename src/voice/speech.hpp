// The speech subsystem as set-up starts it: the queue, its worker and the one-time clean-up of an
// old local engine. It lives as long as the program and ends with it: the destructor stops the
// worker (a phrase being read stops at once) and waits for both threads.
#pragma once

#include <filesystem>
#include <memory>
#include <thread>

#include "voice/tts_queue.hpp"
#include "voice/tts_worker.hpp"

namespace zt::voice {

struct SpeechOptions {
  platform::Clock& clock;
  platform::Audio& audio;
  http::ServiceNotices& notices;
  Synthesize synthesize;
  // <local data>/tts.
  std::filesystem::path tts_folder;
  VoiceLog log;
  std::function<std::string()> maker_token;
};

class Speech {
 public:
  explicit Speech(SpeechOptions options);
  ~Speech();
  Speech(const Speech&) = delete;
  Speech& operator=(const Speech&) = delete;

  [[nodiscard]] TtsQueue& queue() { return queue_; }
  // Ends the worker and its syntheses for good (the queue stays, and takes no more phrases off);
  // after it, nothing here calls a phrase's river check any more.
  void stop();

 private:
  TtsQueue queue_;
  std::unique_ptr<SpeechWorker> worker_;
  std::thread cleanup_;
};

// Creates the queue and starts the worker and the clean-up thread.
[[nodiscard]] std::unique_ptr<Speech> start_tts(SpeechOptions options);

// The synthesis of the program: the shared client with the speech time-out, at the maker's service.
[[nodiscard]] Synthesize service_synthesis(std::shared_ptr<const http::Client> client, SpeechService service);

}  // namespace zt::voice
