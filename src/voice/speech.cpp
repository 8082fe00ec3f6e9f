/*
 * Wires the phrase queue to its worker and runs a folder clean-up beside them on a thread of its
 * own. The worker gets a reference to the queue, so it has to be gone before the queue is
 * destroyed; stop() sees to that by destroying the worker. The service synthesis is a closure that
 * a caller puts into the options before the start.
 */
#include "voice/speech.hpp"

#include "core/start_thread.hpp"
#include "voice/legacy_cleanup.hpp"

namespace zt::voice {

// The folder is copied into the queue, not moved, because the clean-up lambda below still reads it
// from the options.
Speech::Speech(SpeechOptions options)
    : queue_(options.clock, options.tts_folder, std::move(options.log), std::move(options.maker_token)) {
  worker_ = std::make_unique<SpeechWorker>(queue_, TtsWorkerDeps{.clock = options.clock,
                                                                 .audio = options.audio,
                                                                 .notices = options.notices,
                                                                 .synthesize = std::move(options.synthesize),
                                                                 .on_awaiting_audio = {},
                                                                 .make_thread = {}});
  // Only tidying: without a thread for it, it waits for the next start.
  if (auto started =
          start_thread("tts-cleanup", [folder = options.tts_folder] { remove_legacy_local_tts(folder); }))
    cleanup_ = std::move(*started);
}

Speech::~Speech() {
  stop();
  // The thread is not joinable when it could not be started; destroying one that still is would
  // end the program.
  if (cleanup_.joinable()) cleanup_.join();
}

void Speech::stop() {
  // A second call finds a null pointer and does nothing, so the destructor may follow an explicit
  // stop().
  worker_.reset();
}

std::unique_ptr<Speech> start_tts(SpeechOptions options) {
  return std::make_unique<Speech>(std::move(options));
}

Synthesize service_synthesis(std::shared_ptr<const http::Client> client, SpeechService service) {
  // The closure shares ownership of the client, which therefore lives as long as any copy of the
  // closure.
  return [client = std::move(client), service = std::move(service)](
             const std::string& token, const json::Value& body, const std::function<bool()>& stopped) {
    return tts_synthesize(*client, service, token, body, stopped);
  };
}

}  // namespace zt::voice
