// The voice's start: from tts_enqueue of a phrase to its first samples at the output, with the
// speech service answering at once with a 3 s MP3 over loopback TLS (the test fake), the real
// decoder and SDL's dummy driver. Each phrase is skipped once it plays, so the next starts at once.
// Reports the median and the 99th percentile over 100 phrases.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>

#include "fakes/audio_clips.hpp"
#include "fakes/speech_service.hpp"
#include "platform/fake/observed_audio.hpp"
#include "platform/fake/temp_dir.hpp"
#include "platform/linux/sdl_audio.hpp"
#include "platform/linux/system_clock.hpp"
#include "voice/speech.hpp"

namespace {

using namespace std::chrono_literals;
using namespace zt;

void BM_EnqueueToFirstSamples(benchmark::State& state) {
  ::setenv("SDL_AUDIODRIVER", "dummy", 1);
  fakes::TestCertificates certs = fakes::make_test_certificates();
  fakes::FakeSpeechService service(certs);
  service.answer(fakes::SpeechAnswer::audio(fakes::audio_clip({.format = "mp3", .seconds = 3.0})));
  platform::SystemClock clock;
  platform::SdlAudio sdl;
  platform::fake::ObservedAudio audio(sdl);
  http::ServiceNotices notices;
  platform::fake::TempDir dir;
  auto client = std::make_shared<const http::Client>(http::ClientSettings{.user_agent = "bench",
                                                                          .total_timeout = 25s,
                                                                          .connect_timeout = 10s,
                                                                          .ca_file = certs.ca_file.string()});
  auto speech =
      voice::start_tts({.clock = clock,
                        .audio = audio,
                        .notices = notices,
                        .synthesize = voice::service_synthesis(client, {service.base_url(), "127.0.0.1"}),
                        .tts_folder = dir.path() / "tts",
                        .log = [](std::string_view, std::string) {},
                        .maker_token = [] { return std::string("tok"); }});
  records::Config settings;
  constexpr std::size_t kPhrases = 100;
  std::vector<double> latencies_ms;
  for (auto _ : state) {
    for (std::size_t i = 0; i < kPhrases; ++i) {
      const auto start = std::chrono::steady_clock::now();
      voice::tts_enqueue(speech->queue(), settings, "phrase", "aidar", "line", nullptr);
      if (!audio.await_first_samples(i + 1)) {
        state.SkipWithError("no samples arrived");
        return;
      }
      const auto at = *audio.seen()[i].first_samples;
      latencies_ms.push_back(std::chrono::duration<double, std::milli>(at - start).count());
      voice::tts_skip_current(speech->queue());
      if (!audio.await_closed(i + 1)) {
        state.SkipWithError("the phrase did not stop");
        return;
      }
    }
  }
  std::ranges::sort(latencies_ms);
  state.counters["median_ms"] = latencies_ms[latencies_ms.size() / 2];
  state.counters["p99_ms"] = latencies_ms[latencies_ms.size() * 99 / 100];
  state.counters["max_ms"] = latencies_ms.back();
}

BENCHMARK(BM_EnqueueToFirstSamples)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
