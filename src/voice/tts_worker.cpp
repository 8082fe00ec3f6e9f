#include "voice/tts_worker.hpp"

#include <algorithm>
#include <condition_variable>
#include <expected>
#include <optional>
#include <variant>
#include <vector>

#include "core/start_thread.hpp"
#include "zav/i18n/i18n.hpp"

namespace zt::voice {

namespace {

// The synthesis thread's one answer. It is left to the thread when the phrase is dropped first.
struct OneShot {
  std::mutex mutex;
  std::condition_variable done;
  std::optional<SynthesisResult> result;
  bool ended = false;
};

// A failure's own detail when it has one, else its text.
std::string detail(const Fail& failure) {
  std::string_view error = failure.arg("error");
  return error.empty() ? i18n::tr(failure) : std::string(error);
}

}  // namespace

struct SpeechWorker::Shared {
  TtsQueue& queue;
  TtsWorkerDeps deps;
  // The answer being waited for, so that a stop can end the wait.
  std::mutex current_mutex;
  std::shared_ptr<OneShot> current;
  // The synthesis threads, started and let go by the worker thread alone; the ones still there
  // when the worker has ended are joined by its owner.
  struct Synthesis {
    std::thread thread;
    std::shared_ptr<OneShot> channel;
  };
  std::vector<Synthesis> syntheses;
  // The playback's 30 ms waits, which a stop ends early.
  std::mutex stop_mutex;
  platform::Condition stop_wake;
  bool stopping = false;

  Shared(TtsQueue& q, TtsWorkerDeps d) : queue(q), deps(std::move(d)), stop_wake(deps.clock) {}

  bool is_stopping() {
    std::lock_guard lock(stop_mutex);
    return stopping;
  }

  // Waits one poll interval; true when the worker is stopping.
  bool wait_poll() {
    std::unique_lock lock(stop_mutex);
    return stop_wake.wait_for(lock, kPlaybackPoll, [&] { return stopping; });
  }

  void stop() {
    {
      std::lock_guard lock(stop_mutex);
      stopping = true;
    }
    stop_wake.notify_all();
    queue.stop();
    std::shared_ptr<OneShot> waiting;
    {
      std::lock_guard lock(current_mutex);
      waiting = current;
    }
    if (waiting) {
      std::lock_guard lock(waiting->mutex);
      waiting->done.notify_all();
    }
  }

  // Starts the phrase's synthesis thread; the system's reason when none could be made.
  std::expected<std::shared_ptr<OneShot>, std::string> start_synthesis(const TtsItem& item) {
    std::erase_if(syntheses, [](Synthesis& synthesis) {
      if (!synthesis_ended(*synthesis.channel)) return false;
      synthesis.thread.join();
      return true;
    });
    auto channel = std::make_shared<OneShot>();
    json::Value body = build_tts_request(item.text, item.speaker, item.rate);
    auto thread = chat::start_named_thread(
        deps.make_thread, "tts-synthesis", [this, channel, token = item.token, body = std::move(body)] {
          std::optional<SynthesisResult> result;
          try {
            result = deps.synthesize(token, body, [this] { return is_stopping(); });
          } catch (...) {
            // Ends without a result; the worker reports that.
          }
          std::lock_guard lock(channel->mutex);
          channel->result = std::move(result);
          channel->ended = true;
          channel->done.notify_all();
        });
    if (!thread) return std::unexpected(thread.error());
    syntheses.push_back(Synthesis{std::move(*thread), channel});
    std::lock_guard lock(current_mutex);
    current = channel;
    return channel;
  }

  static bool synthesis_ended(OneShot& channel) {
    std::lock_guard lock(channel.mutex);
    return channel.ended;
  }

  // Empty when the worker is stopping.
  std::optional<std::optional<SynthesisResult>> wait_result(OneShot& channel) {
    std::unique_lock lock(channel.mutex);
    channel.done.wait(lock, [&] { return channel.ended || is_stopping(); });
    if (!channel.ended) return std::nullopt;
    return std::move(channel.result);
  }

  // Plays the audio until its end, a skip past generation `noted` or the worker's stop. An error
  // text when it could not.
  std::optional<std::string> play(const TtsItem& item, const std::string& bytes, std::uint64_t noted) {
    auto sink = deps.audio.open_output(item.device);
    if (!sink) return i18n::tr("tts.no_output", {{"error", detail(sink.error())}});
    auto decoded = deps.audio.decode_audio(bytes);
    if (!decoded) return i18n::tr("tts.bad_audio", {{"error", detail(decoded.error())}});
    (*sink)->set_volume(std::clamp(item.volume, 0.0f, 2.0f));
    if (Status appended = (*sink)->append(decoded->samples, decoded->rate, decoded->channels); !appended) {
      return i18n::tr(appended.error());
    }
    while (!wait_poll()) {
      if ((*sink)->played_everything()) return std::nullopt;
      if (queue.skip_generation.load() != noted) break;
    }
    (*sink)->stop();
    return std::nullopt;
  }

  // One phrase, steps 2 to 3; the error that ends it, if any. Sets `stopped` when the worker stops
  // in the middle.
  std::optional<std::string> speak(const TtsItem& item, bool& stopped) {
    if (item.token.empty()) {
      if (item.river && !item.river()) return std::nullopt;
      return i18n::tr("tts.login");
    }
    auto started = start_synthesis(item);
    if (!started) return i18n::tr("tts.no_thread", {{"error", started.error()}});
    std::shared_ptr<OneShot> channel = std::move(*started);
    // The river decides while the service works.
    if (item.river && !item.river()) return std::nullopt;
    const std::uint64_t noted = queue.skip_generation.load();
    if (deps.on_awaiting_audio) deps.on_awaiting_audio();
    auto waited = wait_result(*channel);
    {
      std::lock_guard lock(current_mutex);
      current.reset();
    }
    if (!waited) {
      stopped = true;
      return std::nullopt;
    }
    if (!*waited) return i18n::tr("tts.no_answer");
    if (auto* error = std::get_if<SynthesisError>(&**waited)) return error->text;
    const std::string& bytes = std::get<std::string>(**waited);
    if (queue.skip_generation.load() != noted || (item.river && !item.river())) return std::nullopt;
    queue.log("tts", item.line);
    return play(item, bytes, noted);
  }

  void run() {
    const http::LogFunction log = [this](std::string_view kind, std::string_view text) {
      queue.log(kind, std::string(text));
    };
    while (std::optional<TtsItem> item = queue.take()) {
      bool stopped = false;
      std::optional<std::string> error = speak(*item, stopped);
      if (stopped || is_stopping()) return;
      if (error) {
        queue.log("error", i18n::tr("tts.skipped", {{"error", *error}}));
        if (*error == i18n::tr("tts.offline") || *error == i18n::tr("tts.timeout")) {
          deps.notices.notice_server_down(log, *error);
        }
      } else {
        deps.notices.notice_server_back(log);
      }
    }
  }
};

SpeechWorker::SpeechWorker(TtsQueue& queue, TtsWorkerDeps deps)
    : shared_(std::make_shared<Shared>(queue, std::move(deps))) {
  auto started = start_thread("tts-worker", [shared = shared_] { shared->run(); });
  if (started) {
    thread_ = std::move(*started);
  } else {
    // Nothing is read aloud in this run; the rest of the program goes on.
    queue.log("error", i18n::tr("tts.worker_no_thread", {{"error", started.error()}}));
  }
}

SpeechWorker::~SpeechWorker() {
  shared_->stop();
  if (thread_.joinable()) thread_.join();
  // The worker has ended, so nothing starts another synthesis; those under way see the stop.
  for (Shared::Synthesis& synthesis : shared_->syntheses) synthesis.thread.join();
  shared_->syntheses.clear();
}

}  // namespace zt::voice
