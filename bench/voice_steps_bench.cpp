// Reading chat aloud: "!tts hello" through the voice steps to tts_enqueue, the audience decided from
// the badges (subscribers may speak), no river link and 1000 viewers' cooldowns already kept. The
// reading runs in place, as its own thread would run it. Median and 99th percentile over 2000
// messages from as many viewers, each one's cooldown key taken out again after it.
#include <benchmark/benchmark.h>

#include <algorithm>

#include "platform/fake/fake_sealer.hpp"
#include "platform/fake/temp_dir.hpp"
#include "platform/linux/system_clock.hpp"
#include "voice/reading.hpp"

namespace {

using namespace zt;

void BM_TtsCommandToQueue(benchmark::State& state) {
  platform::SystemClock clock;
  platform::fake::TempDir dir;
  platform::fake::FakeSealer sealer;
  config::SettingsStore store(records::Config{}, dir.path(), sealer);
  store
      .change([](records::Config& c) {
        c.tts.enabled = true;
        c.tts.commands[0].who = records::Who{.subscribers = true};
        c.tts.commands[0].cooldown_s = 30;
      })
      .reset();
  voice::TtsQueue queue(
      clock, dir.path(), [](std::string_view, std::string) {}, [] { return std::string("tok"); });
  voice::LearningCommand learning;
  voice::VoiceControls controls{store, queue, learning, [](const config::PendingSave&) {}};
  chat::FollowerCache follower_cache;
  chat::AudienceServices audience{clock, follower_cache, {}, {}, store};
  voice::VoiceCooldowns cooldowns;
  voice::ReadingServices reading{controls, audience, cooldowns, {}, [](std::function<void()> run) { run(); }};
  for (int i = 0; i < 1000; ++i) cooldowns.last["t-main:warm-" + std::to_string(i)] = clock.now();

  constexpr int kMessages = 2000;
  std::vector<double> latencies_ms;
  for (auto _ : state) {
    for (int i = 0; i < kMessages; ++i) {
      const chat::ChatMessage message{.id = "m-" + std::to_string(i),
                                      .user_id = "u-" + std::to_string(i),
                                      .login = "viewer",
                                      .name = "Viewer",
                                      .text = "!tts hello",
                                      .subscriber = true};
      const auto start = std::chrono::steady_clock::now();
      voice::voice_steps(reading, message, clock.now());
      latencies_ms.push_back(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
      if (voice::tts_queue_len(queue) != 1) return state.SkipWithError("the phrase was not queued");
      voice::tts_queue_clear(queue);
      // Back to 1000 keys for the next viewer (each one's turn makes it 1001, which prunes).
      std::lock_guard lock(cooldowns.mutex);
      cooldowns.last.erase("t-main:" + message.user_id);
    }
  }
  std::ranges::sort(latencies_ms);
  state.counters["median_ms"] = latencies_ms[latencies_ms.size() / 2];
  state.counters["p99_ms"] = latencies_ms[latencies_ms.size() * 99 / 100];
  state.counters["keys"] = static_cast<double>(cooldowns.last.size());
}

BENCHMARK(BM_TtsCommandToQueue)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
