/*
 * Serves one speech route whose handler reads the speaker from the request body, looks up the
 * answer set for it and replies according to the answer's kind. The test may change the answers
 * between requests; they are kept under mutex_ and copied out for each request. Kinds that fail
 * midway use a content provider that promises more bytes than it sends.
 */
#include "fakes/speech_service.hpp"

#include "fakes/audio_clips.hpp"

namespace zt::fakes {

namespace {

// The "speaker" member of the request body, found without a JSON library: the fakes stay free of
// the program's own codec.
std::string speaker_of(const std::string& body) {
  // The match is exact, with no space after the colon. In {"speaker":"Ana"} the key is found at 1,
  // the value starts at 12 and the next quote is at 15, so 3 characters are returned. With no such
  // member the result is "", which normally leads to the default answer.
  const std::string key = "\"speaker\":\"";
  auto at = body.find(key);
  if (at == std::string::npos) return "";
  at += key.size();
  return body.substr(at, body.find('"', at) - at);
}

}  // namespace

FakeSpeechService::FakeSpeechService(const TestCertificates& certificates)
    : server_(certificates.server_cert, certificates.server_key),
      default_(SpeechAnswer::audio(audio_clip({.format = "mp3", .seconds = 0.3}))) {
  server_.route(
      "POST", "/stream/api/tts", [this](const httplib::Request& request, httplib::Response& response) {
        const SpeechAnswer answer = answer_for(speaker_of(request.body));
        switch (answer.kind) {
          case SpeechAnswer::Kind::audio:
            response.status = 200;
            response.set_content(answer.body, "audio/mpeg");
            return;
          case SpeechAnswer::Kind::status:
            response.status = answer.status;
            response.set_content(answer.body, "application/json");
            return;
          case SpeechAnswer::Kind::cut:
            response.status = 200;
            // For a 100-byte body the head promises 200. The first call, at offset 0, sends all
            // 100; the next, at offset 100, returns false, so the client sees the connection close
            // halfway.
            response.set_content_provider(
                answer.body.size() * 2, "audio/mpeg",
                [body = answer.body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                  if (offset >= body.size()) return false;  // closes the connection
                  sink.write(body.data() + offset, body.size() - offset);
                  return true;
                });
            return;
          case SpeechAnswer::Kind::broken:
            response.status = answer.status;
            // `promised` is given outright here, so an empty body works too: with a promise of 1
            // byte, the first call already returns false and only the head is sent.
            response.set_content_provider(
                answer.promised, "application/octet-stream",
                [body = answer.body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                  if (offset >= body.size()) return false;  // closes the connection
                  sink.write(body.data() + offset, body.size() - offset);
                  return true;
                });
            return;
          case SpeechAnswer::Kind::stall:
            response.status = 200;
            response.set_chunked_content_provider("audio/mpeg", [this](std::size_t, httplib::DataSink& sink) {
              std::unique_lock lock(mutex_);
              // No chunk is written before this wait, so the client gets the head and then
              // silence; only the destructor sets released_.
              released_cv_.wait(lock, [this] { return released_; });
              sink.done();
              return true;
            });
            return;
        }
      });
}

FakeSpeechService::~FakeSpeechService() {
  {
    std::lock_guard lock(mutex_);
    released_ = true;
  }
  released_cv_.notify_all();
}

void FakeSpeechService::answer(SpeechAnswer answer) {
  std::lock_guard lock(mutex_);
  default_ = std::move(answer);
}

void FakeSpeechService::answer_speaker(const std::string& speaker, SpeechAnswer answer) {
  std::lock_guard lock(mutex_);
  // Replaces an earlier rule for the same speaker; answer() leaves these rules in place.
  by_speaker_[speaker] = std::move(answer);
}

SpeechAnswer FakeSpeechService::answer_for(const std::string& speaker) {
  // Returns a copy made under the lock, so a reply being sent is not changed by a later answer()
  // call.
  std::lock_guard lock(mutex_);
  auto found = by_speaker_.find(speaker);
  return found != by_speaker_.end() ? found->second : default_;
}

}  // namespace zt::fakes
