// The roulette's start: from `start_roulette` to the job handed to the effects queue, with 500 ready
// options, plus the page's "options" event and the chat command's answer built for the same
// settings. Reports the median and the 99th percentile over 1000 starts.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "platform/fake/fake_clock.hpp"
#include "roulette/roulette.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Builds one roulette over 500 options and calls its start, its options event and its chat answer
// in turn, a thousand times on the same object. Four clock readings split each round into three
// adjoining parts, whose sum is the round's total. The effects queue is replaced by a counter, so
// no effect is carried out and the count shows whether each start reached the queue.
void BM_StartRouletteWith500Options(benchmark::State& state) {
  zt::platform::fake::FakeClock clock;
  zt::records::Config config;
  config.roulette.enabled = true;
  config.roulette.chat_announce = false;
  config.roulette.chat_command_cooldown_s = 0;
  for (int i = 0; i < 500; ++i) {
    zt::records::RouletteOption o;
    o.id = "option-" + std::to_string(i);
    o.name = "Вариант номер " + std::to_string(i);
    // Weights run from 1 to 100 and repeat: option 0 gets 1, option 99 gets 100, option 100 gets 1
    // again. Each weight occurs five times, for a sum of 25250.
    o.weight = static_cast<std::uint32_t>(1 + i % 100);
    o.steps = {zt::records::step::Key{.code = "KeyJ"}};
    config.roulette.options.push_back(o);
  }
  std::size_t queued = 0;
  // The lambdas hold queued and config by reference, so both must outlive the roulette. The
  // snapshot lambda returns the settings by value.
  auto roulette = std::make_shared<zt::roulette::Roulette>(zt::roulette::RouletteServices{
      .clock = clock,
      .log = {},
      .queue_effect = [&queued](const zt::records::Config&, zt::records::Rule, std::string, bool,
                                zt::effects::OnDone, zt::effects::OnFire) { ++queued; },
      .recently_damaged = {},
      .emit_window = {},
      .snapshot = [&config] { return config; },
      .twitch_access = {},
      .store_auth = {},
      .helix = {},
      .send_chat = {}});
  std::vector<double> micros;
  std::vector<double> parts[3];
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i) {
      const auto start = Clock::now();
      benchmark::DoNotOptimize(roulette->start_roulette(config, "viewer", 0, false));
      const auto started = Clock::now();
      benchmark::DoNotOptimize(roulette->roulette_options_event(config));
      const auto evented = Clock::now();
      benchmark::DoNotOptimize(roulette->roulette_showcase("!рулетка"));
      const auto end = Clock::now();
      // The times are stored only after the last clock reading, so growth of the vectors is not
      // measured.
      micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
      parts[0].push_back(std::chrono::duration<double, std::micro>(started - start).count());
      parts[1].push_back(std::chrono::duration<double, std::micro>(evented - started).count());
      parts[2].push_back(std::chrono::duration<double, std::micro>(end - evented).count());
    }
  }
  // The 1000 is one state iteration times the inner loop's count; changing either means changing
  // this check.
  if (queued != 1000) state.SkipWithError("not every start was queued");
  std::ranges::sort(micros);
  // For 1000 sorted rounds this reads index 500, and the next line index 990.
  state.counters["median_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[micros.size() * 99 / 100];
  // The names follow the order of parts: start, options event, chat answer. Each part is sorted by
  // itself, so the three medians need not add up to median_us.
  const char* names[] = {"start_median_us", "options_median_us", "showcase_median_us"};
  for (int i = 0; i < 3; ++i) {
    std::ranges::sort(parts[i]);
    state.counters[names[i]] = parts[i][parts[i].size() / 2];
  }
}

BENCHMARK(BM_StartRouletteWith500Options)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
