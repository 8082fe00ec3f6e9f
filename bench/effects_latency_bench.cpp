// From queue_effect of a one-key job to the KeyPress an observer client receives, on the real X
// facilities (XTEST injection, the XInput2 block thread guarding the key step), with no game wait.
// Reports the median and the 99th percentile over 1000 jobs, beside a minimal client's.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <vector>

#include "effects/engine.hpp"
#include "key_press_timing.hpp"
#include "platform/linux/pc/testing/x_desktop.hpp"
#include "platform/linux/pc/testing/x_observer.hpp"

namespace {

using namespace std::chrono_literals;
using zt::platform::x11::testing::ObservedEvent;

void BM_QueueToKeyPress(benchmark::State& state) {
  const auto state_file =
      std::filesystem::temp_directory_path() / ("zt-bench-floated-" + std::to_string(getpid()));
  zt::platform::x11::testing::XDesktop desk(ZT_INPUT_WATCHDOG, state_file.string());
  zt::platform::x11::testing::XObserver observer;
  std::mutex mutex;
  std::condition_variable seen;
  std::chrono::steady_clock::time_point pressed{};
  observer.on_event([&](const ObservedEvent& e) {
    if (e.kind == ObservedEvent::Kind::key && e.press && e.detail == 38) {
      std::lock_guard guard(mutex);
      pressed = e.received;
      seen.notify_all();
    }
  });
  auto engine = zt::effects::spawn_effects_worker(desk.clock, desk.bundle(), {});
  zt::records::Config config;
  config.game_exe = "";
  config.gap_ms = 0;
  zt::records::Rule rule;
  rule.name = "bench";
  rule.steps = {zt::records::step::Key{.code = "KeyA", .hold_ms = 1}};

  std::vector<double> latencies_us;
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i) {
      {
        std::lock_guard guard(mutex);
        pressed = {};
      }
      const auto start = std::chrono::steady_clock::now();
      zt::effects::queue_effect(*engine, config, rule, "bench", 0, true);
      std::unique_lock lock(mutex);
      if (!seen.wait_for(lock, 2s, [&] { return pressed != std::chrono::steady_clock::time_point{}; })) {
        state.SkipWithError("no KeyPress arrived");
        return;
      }
      latencies_us.push_back(std::chrono::duration<double, std::micro>(pressed - start).count());
      lock.unlock();
      // Let the release and the key step's end pass before the next job.
      std::this_thread::sleep_for(3ms);
    }
  }
  std::sort(latencies_us.begin(), latencies_us.end());
  state.counters["median_us"] = latencies_us[latencies_us.size() / 2];
  state.counters["p99_us"] = latencies_us[latencies_us.size() * 99 / 100];
  state.counters["max_us"] = latencies_us.back();
  engine.reset();
}
BENCHMARK(BM_QueueToKeyPress)->Iterations(1)->Unit(benchmark::kMillisecond);

// The floor, side by side: a minimal client pressing the same key the same way.
void BM_MinimalClientKeyPress(benchmark::State& state) {
  zt::bench::run_minimal_client(state);
}
BENCHMARK(BM_MinimalClientKeyPress)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
