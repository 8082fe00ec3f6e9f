// A stand-in for the maker's speech service: POST /stream/api/tts over HTTPS with the test CA.
//
// It answers by the request's "speaker": a rule set for that speaker, else the default answer.
// Audio answers are real MP3 or WAV made by ffmpeg (audio_clips.hpp). Every request is recorded
// (server().requests()) with its headers and body.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

#include "fakes/http_server.hpp"
#include "fakes/test_ca.hpp"

namespace zt::fakes {

struct SpeechAnswer {
  enum class Kind {
    audio,   // 200 with `body` as audio/mpeg
    status,  // `status` with `body` as JSON (or whatever body is given)
    cut,     // 200 promising twice `body`'s length, then closing after `body`
    stall,   // 200, then nothing until the server ends
    broken,  // `status` promising `promised` bytes, then closing after `body`
  };
  Kind kind = Kind::audio;
  int status = 200;
  std::string body;
  std::size_t promised = 0;

  static SpeechAnswer audio(std::string bytes) { return {Kind::audio, 200, std::move(bytes), 0}; }
  static SpeechAnswer with_status(int code, std::string body) {
    return {Kind::status, code, std::move(body), 0};
  }
  static SpeechAnswer cut_off(std::string first_half) { return {Kind::cut, 200, std::move(first_half), 0}; }
  static SpeechAnswer stalled() { return {Kind::stall, 200, {}, 0}; }
  // The head (its Content-Length says `promised`, at least one byte more than `sent`), `sent`, and
  // the connection closes.
  static SpeechAnswer broken(int code, std::string sent, std::size_t promised = 0) {
    const std::size_t length = std::max(promised, sent.size() + 1);
    return {Kind::broken, code, std::move(sent), length};
  }
};

class FakeSpeechService {
 public:
  // `certificates` must outlive the service.
  explicit FakeSpeechService(const TestCertificates& certificates);
  ~FakeSpeechService();

  // The answer to every request whose speaker has no rule of its own. At first: a 0.3 s MP3.
  void answer(SpeechAnswer answer);
  void answer_speaker(const std::string& speaker, SpeechAnswer answer);

  [[nodiscard]] FakeHttpServer& server() { return server_; }
  [[nodiscard]] std::string base_url() const { return server_.base_url(); }

 private:
  SpeechAnswer answer_for(const std::string& speaker);

  FakeHttpServer server_;
  std::mutex mutex_;
  std::condition_variable released_cv_;
  bool released_ = false;
  SpeechAnswer default_;
  std::map<std::string, SpeechAnswer> by_speaker_;
};

}  // namespace zt::fakes
