// The bridge's event stream: from `bridge_emit` to the message arriving at each of 4 subscribed
// WebSocket clients (the program's own client), over loopback.
//
// Reports the median and the 99th percentile over 1000 events of every client's receipt.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "net/websocket.hpp"
#include "platform/fake/fake_platform.hpp"
#include "zav/bridge/bridge.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

void BM_EmitToFourClients(benchmark::State& state) {
  zt::platform::fake::FakePlatform fake;
  fake.random.use_counting_bytes();
  zt::keyring::Keyring keyring(fake.root / "ZAV", fake.clock, fake.sealer);
  auto started = zt::bridge::bridge_start("bench", "1", {}, {"donation"}, {}, keyring, fake.random);
  if (!started) return state.SkipWithError("the bridge did not start");
  auto bridge = *started;
  const std::string url = "ws://127.0.0.1:" + std::to_string(bridge->port) + "/v1/events";
  zt::net::WsOptions options;
  options.headers = {"Authorization: Bearer " + bridge->key};
  std::vector<std::unique_ptr<zt::net::WebSocket>> clients;
  for (int i = 0; i < 4; ++i) {
    auto ws = zt::net::WebSocket::connect(url, options);
    if (!ws) return state.SkipWithError("no subscription");
    clients.push_back(std::move(*ws));
  }
  while (bridge->subscribers.size() < 4) std::this_thread::sleep_for(1ms);

  constexpr int kEvents = 1000;
  std::vector<double> latencies_us;
  latencies_us.reserve(kEvents * 4);
  zt::json::Value data = zt::json::Value::object();
  data.set("amount", 150.5);
  data.set("username", "viewer");
  data.set("message", "a donation message of the usual length, with a few words in it");
  for (auto _ : state) {
    for (int i = 0; i < kEvents; ++i) {
      const auto start = Clock::now();
      zt::bridge::bridge_emit(*bridge, "donation", data);
      for (auto& ws : clients) {
        auto got = ws->read_message(5s);
        if (!got || !*got) return state.SkipWithError("an event did not arrive");
        latencies_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
      }
    }
  }
  std::ranges::sort(latencies_us);
  state.counters["median_us"] = latencies_us[latencies_us.size() / 2];
  state.counters["p99_us"] = latencies_us[latencies_us.size() * 99 / 100];
  state.counters["max_us"] = latencies_us.back();
}

BENCHMARK(BM_EmitToFourClients)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
