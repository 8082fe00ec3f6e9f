// The speech worker end to end: the fake speech service over TLS, real decoding and SDL's output.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "fakes/audio_clips.hpp"
#include "fakes/private_pulse.hpp"
#include "fakes/speech_service.hpp"
#include "platform/fake/observed_audio.hpp"
#include "platform/fake/temp_dir.hpp"
#include "platform/linux/sdl_audio.hpp"
#include "platform/linux/system_clock.hpp"
#include "shared/config/testing/catalogues.hpp"
#include "voice/speech.hpp"
#include "zav/i18n/i18n.hpp"

// libpulse, libdbus (which SDL loads on a desktop) and SDL's per-thread error text keep a few
// allocations for the process's life.
extern "C" const char* __lsan_default_suppressions() {
  // LeakSanitizer looks this hook up by name and reads one suppression pattern from each line of
  // the string.
  return "leak:libpulse.so\nleak:libdbus-1.so\nleak:libSDL2-2.0.so\n";
}

namespace zt::voice {
namespace {

using namespace std::chrono_literals;

// The name of the sink that the first playing stream is on, "" while none plays.
std::string playing_on() {
  // Runs a command and splits each output line at its tabs. Rows with fewer than two fields are
  // dropped, so the code below may read [0] and [1] unchecked; a command that can't be started
  // gives no rows.
  auto rows = [](const std::string& command) {
    std::vector<std::vector<std::string>> out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
      char line[1024];
      while (std::fgets(line, sizeof line, pipe)) {
        std::vector<std::string> row;
        std::stringstream fields(line);
        for (std::string field; std::getline(fields, field, '\t');) row.push_back(field);
        if (row.size() > 1) out.push_back(row);
      }
      ::pclose(pipe);
    }
    return out;
  };
  const auto inputs = rows("pactl list short sink-inputs 2>/dev/null");
  if (inputs.empty()) return "";
  for (const auto& sink : rows("pactl list short sinks 2>/dev/null")) {
    // The second field of a stream's row is the index of its sink, and a sink's row begins with
    // index and name. A stream row "7, 0, ..." thus matches the sink row "0, sink0, ..." and gives
    // "sink0".
    if (sink[0] == inputs.front()[1]) return sink[1];
  }
  return "";
}

// Each test sets SDL's environment variables and the service's answer first, then calls start(),
// which builds the audio, the client and the speech subsystem in that order.
class RealSpeech : public ::testing::Test {
 protected:
  void SetUp() override { config::testing::use_app_catalogues(); }
  // The worker ends here, while the mutex, the line list, the audio and the clock it uses through
  // references still exist.
  void TearDown() override { speech_.reset(); }

  // Starts the worker once the test has chosen SDL's driver.
  void start() {
    audio_ = std::make_unique<platform::SdlAudio>();
    observed_ = std::make_unique<platform::fake::ObservedAudio>(*audio_);
    auto client =
        std::make_shared<const http::Client>(http::ClientSettings{.user_agent = "test",
                                                                  .total_timeout = 10s,
                                                                  .connect_timeout = 10s,
                                                                  .ca_file = certs_.ca_file.string()});
    speech_ =
        start_tts(SpeechOptions{.clock = clock_,
                                .audio = *observed_,
                                .notices = notices_,
                                .synthesize = service_synthesis(client, {service_.base_url(), "127.0.0.1"}),
                                .tts_folder = dir_.path() / "tts",
                                .log =
                                    [this](std::string_view kind, std::string text) {
                                      // Lines come from the worker's thread while the test reads
                                      // the list from its own, so both sides take the mutex.
                                      std::lock_guard lock(mutex_);
                                      lines_.push_back(std::string(kind) + ": " + text);
                                      changed_.notify_all();
                                    },
                                .maker_token = [] { return std::string("tok"); }});
  }
  // Waits until the exact line "kind: text" has been logged at least `count` times. After 20 s
  // without that it gives false, so a missing line fails the test instead of hanging it.
  bool await_line(const std::string& line, std::size_t count = 1) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 20s,
                             [&] { return std::ranges::count(lines_, line) >= static_cast<long>(count); });
  }
  // The null river means the phrase carries no check. say("hello") has the feed line "line hello",
  // which the log function above stores as "tts: line hello".
  void say(const std::string& text) {
    tts_enqueue(speech_->queue(), settings_, text, "aidar", "line " + text, nullptr);
  }

  fakes::TestCertificates certs_ = fakes::make_test_certificates();
  fakes::FakeSpeechService service_{certs_};
  platform::SystemClock clock_;
  platform::fake::TempDir dir_;
  http::ServiceNotices notices_;
  records::Config settings_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  // Declared in the order of dependence: members are destroyed in reverse, so the speech goes
  // before the observer, and the observer before the audio it wraps.
  std::unique_ptr<platform::SdlAudio> audio_;
  std::unique_ptr<platform::fake::ObservedAudio> observed_;
  std::unique_ptr<Speech> speech_;
};

TEST_F(RealSpeech, TheDiskDriverReceivesThePhraseAtTheVolumeAsked) {
  const std::string out = (dir_.path() / "out.raw").string();
  ::setenv("SDL_AUDIODRIVER", "disk", 1);
  ::setenv("SDL_DISKAUDIOFILE", out.c_str(), 1);
  service_.answer(fakes::SpeechAnswer::audio(fakes::audio_clip({.format = "wav", .seconds = 0.4})));
  settings_.tts.volume = 50;
  start();
  say("hello");
  // The output file is read only after the device has closed, so that the whole phrase has been
  // written to it.
  ASSERT_TRUE(observed_->await_closed(1));
  ASSERT_TRUE(await_line("tts: line hello"));
  std::ifstream in(out, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The division drops a trailing partial sample, and memcpy turns the bytes into floats without
  // an unaligned read.
  std::vector<float> samples(bytes.size() / sizeof(float));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  float peak = 0;
  std::size_t loud = 0;
  for (float s : samples) {
    peak = std::max(peak, std::abs(s));
    // The threshold is about half the expected peak of 0.0625, so silence around the tone is not
    // counted.
    loud += std::abs(s) > 0.03f ? 1 : 0;
  }
  // The service's tone peaks at 1/8; at half volume it arrives at 1/16, for about its 0.4 s.
  EXPECT_NEAR(peak, 0.0625f, 0.008f);
  // The bound is 48000 * 2 * 2 / 10 = 19200 samples, which is 0.2 s of 48 kHz stereo. That is half
  // the tone's length, because samples near its zero crossings stay under the threshold.
  EXPECT_GT(loud, 48000u * 2 * 2 / 10);
}

TEST_F(RealSpeech, TheNamedPulseSinkPlaysThePhrase) {
  ::setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
  // The private server is up before start() makes the SDL audio that is to play on it.
  fakes::PrivatePulse pulse({"Tiller Test", "Other"});
  ASSERT_TRUE(pulse.ready());
  service_.answer(fakes::SpeechAnswer::audio(fakes::audio_clip({.format = "mp3", .seconds = 3.0})));
  settings_.tts.device = "Tiller Test";
  start();
  say("on the test sink");
  // Polling begins once samples flow; before that there may be no stream to list.
  ASSERT_TRUE(observed_->await_first_samples(1));
  bool seen = false;
  // The pauses add up to at most 100 * 30 ms = 3 s, the length of the clip, and the loop ends at
  // the first match.
  for (int i = 0; i < 100 && !seen; ++i) {
    // The setting asks for "Tiller Test", but the short list shows the sink's name, so the
    // comparison is with "sink0".
    seen = playing_on() == "sink0";
    if (!seen) std::this_thread::sleep_for(30ms);
  }
  EXPECT_TRUE(seen);
  // The skip ends the phrase early, so the close awaited below tests the stop and not just the
  // clip's natural end.
  tts_skip_current(speech_->queue());
  // PulseAudio's null sink asks for audio in blocks of about 2 s, and SDL closes its device only
  // at the next request; a sound card asks every few milliseconds.
  EXPECT_TRUE(observed_->await_closed(1, 5s));
}

TEST_F(RealSpeech, WithoutAnyDeviceEachPhraseSaysSoAndTheNextIsStillTaken) {
  ::setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
  // A driver that doesn't exist must not make the start itself fail; the trouble is reported
  // phrase by phrase.
  start();
  say("one");
  say("two");
  std::string line;
  {
    std::unique_lock lock(mutex_);
    // Two error lines, one for each phrase, show that the worker went on after the first failure.
    ASSERT_TRUE(changed_.wait_for(lock, 20s, [&] {
      return std::ranges::count_if(lines_, [](const std::string& l) { return l.starts_with("error: "); }) >=
             2;
    }));
    // Copied while the lock is still held, since another thread may append to the list.
    line = lines_.back();
  }
  EXPECT_TRUE(line.starts_with("error: Voice: no sound output device: ")) << line;
  EXPECT_TRUE(line.ends_with(", phrase skipped")) << line;
}

}  // namespace
}  // namespace zt::voice
