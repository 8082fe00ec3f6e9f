// The bridge's event stream: from `bridge_emit` to the message arriving at each subscribed WebSocket
// client (the program's own client, one reading thread each), over loopback.
//
// Events go out at a fixed spacing while the clients read on their own, so an event that waits
// for anything inside the bridge shows in the figures: 2 ms apart (a burst of donations) and 530 ms
// apart (an event after a quiet spell, when the stream has gone back to waiting). Reports the
// median and the 99th percentile of every client's receipt, for 1 and for 32 subscribers (the
// bridge's cap).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "net/websocket.hpp"
#include "platform/fake/fake_platform.hpp"
#include "zav/bridge/bridge.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Arguments: subscribers, spacing in ms, events.
void BM_EmitToSubscribers(benchmark::State& state) {
  const auto subscribers = static_cast<std::size_t>(state.range(0));
  const auto spacing = std::chrono::milliseconds(state.range(1));
  const auto events = static_cast<std::size_t>(state.range(2));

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
  for (std::size_t i = 0; i < subscribers; ++i) {
    auto ws = zt::net::WebSocket::connect(url, options);
    if (!ws) return state.SkipWithError("no subscription");
    clients.push_back(std::move(*ws));
  }
  while (bridge->subscribers.size() < subscribers) std::this_thread::sleep_for(1ms);

  // Each event's emit time, read by the clients' threads once its message has come.
  std::vector<std::atomic<std::int64_t>> emitted(events);
  std::vector<std::vector<double>> received(subscribers);
  std::atomic<bool> failed{false};
  zt::json::Value data = zt::json::Value::object();
  data.set("amount", 150.5);
  data.set("username", "viewer");
  data.set("message", "a donation message of the usual length, with a few words in it");

  for (auto _ : state) {
    std::vector<std::jthread> readers;
    for (std::size_t c = 0; c < subscribers; ++c) {
      readers.emplace_back([&, c] {
        received[c].reserve(events);
        for (std::size_t i = 0; i < events; ++i) {
          auto got = clients[c]->read_message(5s);
          const auto now = Clock::now().time_since_epoch().count();
          if (!got || !*got) {
            failed = true;
            return;
          }
          if ((*got)->opcode != zt::net::Opcode::text) {
            --i;
            continue;
          }
          received[c].push_back(static_cast<double>(now - emitted[i].load()) / 1000.0);
        }
      });
    }
    auto next = Clock::now();
    for (std::size_t i = 0; i < events && !failed; ++i) {
      std::this_thread::sleep_until(next);
      emitted[i] = Clock::now().time_since_epoch().count();
      zt::bridge::bridge_emit(*bridge, "donation", data);
      next += spacing;
    }
    readers.clear();
  }
  if (failed) return state.SkipWithError("an event did not arrive");
  std::vector<double> latencies_us;
  for (const auto& one : received) latencies_us.insert(latencies_us.end(), one.begin(), one.end());
  std::ranges::sort(latencies_us);
  state.counters["p50_us"] = latencies_us[latencies_us.size() / 2];
  state.counters["p99_us"] = latencies_us[latencies_us.size() * 99 / 100];
  state.counters["max_us"] = latencies_us.back();
}

// 2 ms apart: 1500 events (3 s); 530 ms apart: 20 events (over 10 s).
BENCHMARK(BM_EmitToSubscribers)
    ->ArgNames({"subscribers", "spacing_ms", "events"})
    ->Args({1, 2, 1500})
    ->Args({32, 2, 1500})
    ->Args({1, 530, 20})
    ->Args({32, 530, 20})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
