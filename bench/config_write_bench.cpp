// Writing a large configuration: 2000 key actions spread over ten games and the streamer's own
// list, each with a reward, trigger words and an extra step, as a heavy user's config.json holds.
// Bytes processed are the bytes of the written text.
#include <benchmark/benchmark.h>

#include <string>

#include "bench_actions.hpp"
#include "codec/json/writer.hpp"
#include "codec/records/defaults.hpp"
#include "codec/records/writers.hpp"

namespace {

using namespace zt::records;

Config large_config() {
  Config c = config_default();
  for (int i = 0; i < 2000; ++i) {
    AiAction a = zt::bench::heavy_action(i);
    if (i % 5 == 0) a.then_click = "left";
    if (i < 200)
      c.ai.custom.push_back(std::move(a));
    else
      c.ai.games["game-" + std::to_string(i % 10)].push_back(std::move(a));
  }
  return c;
}

// fresh: a new buffer per save, started at 128 bytes as the save does, so growing it (and the
// kernel's page faults for it) is part of the cost. reused: one buffer kept across saves, which
// leaves the writer's own cost.
void write(benchmark::State& state, zt::json::Form form, bool fresh) {
  const Config c = large_config();
  std::size_t bytes = 0;
  std::string kept;
  for (auto _ : state) {
    std::string local;
    std::string& out = fresh ? local : kept;
    out.clear();
    if (fresh) out.reserve(128);
    zt::json::Writer w(out, form);
    if (form == zt::json::Form::indented)
      write_config_pretty(c, w);
    else
      write_config_compact(c, w);
    bytes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["text_bytes"] = static_cast<double>(bytes);
}

void BM_ConfigWriteIndented(benchmark::State& state) {
  write(state, zt::json::Form::indented, true);
}
void BM_ConfigWriteCompact(benchmark::State& state) {
  write(state, zt::json::Form::compact, true);
}
void BM_ConfigWriteIndentedReusedBuffer(benchmark::State& state) {
  write(state, zt::json::Form::indented, false);
}
void BM_ConfigWriteCompactReusedBuffer(benchmark::State& state) {
  write(state, zt::json::Form::compact, false);
}

BENCHMARK(BM_ConfigWriteIndented)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ConfigWriteCompact)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ConfigWriteIndentedReusedBuffer)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ConfigWriteCompactReusedBuffer)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
