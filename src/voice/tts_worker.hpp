// The speech worker: one thread that takes the queue's phrases in order, has each synthesized on a
// short thread of its own while the chat river decides, and plays the audio on the phrase's output,
// polling every 30 ms for the end or a skip. A phrase that cannot be spoken logs why; the worker
// goes on with the next and only ends with its owner.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "chat/named_thread.hpp"
#include "codec/json/value.hpp"
#include "platform/audio.hpp"
#include "platform/clock.hpp"
#include "shared/http/notices.hpp"
#include "voice/tts_queue.hpp"
#include "voice/tts_request.hpp"

namespace zt::voice {

// How often playback looks for its end and for a skip.
inline constexpr std::chrono::milliseconds kPlaybackPoll{30};
// The speech client's total time-out.
inline constexpr std::chrono::seconds kSpeechTimeout{25};

// One synthesis: (token, request body) to audio or the reason. Runs on the phrase's own thread; it
// ends early once `stopped` says so (the worker is stopping).
using Synthesize = std::function<SynthesisResult(const std::string& token, const json::Value& body,
                                                 const std::function<bool()>& stopped)>;

struct TtsWorkerDeps {
  platform::Clock& clock;
  platform::Audio& audio;
  // The process's one record of the maker service's being down.
  http::ServiceNotices& notices;
  Synthesize synthesize;
  // Called on the worker thread once a phrase's generation is noted and its audio is awaited, so
  // a test can act exactly then. Empty in the program.
  std::function<void()> on_awaiting_audio;
  // Makes the synthesis threads; empty: std::thread (tests make it fail).
  chat::ThreadMaker make_thread;
};

// Runs `tts_worker` on a thread of its own ("tts-worker") from construction; the destructor stops it
// (a phrase being read stops at once, a synthesis under way is cut short) and waits for it and for
// every synthesis thread. The queue and the deps must outlive it.
class SpeechWorker {
 public:
  SpeechWorker(TtsQueue& queue, TtsWorkerDeps deps);
  ~SpeechWorker();
  SpeechWorker(const SpeechWorker&) = delete;
  SpeechWorker& operator=(const SpeechWorker&) = delete;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

}  // namespace zt::voice
