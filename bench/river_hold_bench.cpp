// The chat river's hold: a chat message held 300 ms while the river's verdict arrives 100 ms into the
// hold. From the bridge sending the verdict frame over loopback (a small in-process WebSocket server
// standing in for the moderation program) to river_allows returning on the waiting thread: the
// link's read, the frame's handling and the wake-up. Median and 99th percentile over 200 holds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <future>

#include "chat/river.hpp"
#include "net/tcp.hpp"
#include "net/websocket.hpp"
#include "platform/fake/fake_sealer.hpp"
#include "platform/fake/temp_dir.hpp"
#include "platform/linux/system_clock.hpp"

namespace {

using namespace std::chrono_literals;
using namespace zt;

// Accepts one link and answers its upgrade.
std::unique_ptr<net::TcpStream> accept_link(net::TcpListener& listener) {
  auto accepted = listener.accept(10s);
  if (!accepted || !*accepted) return nullptr;
  std::unique_ptr<net::TcpStream> stream = std::move(*accepted);
  std::string head;
  char buffer[4096];
  while (head.find("\r\n\r\n") == std::string::npos) {
    auto read = stream->read_some(buffer, 5000ms);
    if (!read || read->kind != net::ReadResult::Kind::data) return nullptr;
    head.append(buffer, read->size);
  }
  const std::string name = "Sec-WebSocket-Key: ";
  const auto at = head.find(name);
  if (at == std::string::npos) return nullptr;
  const std::string key = head.substr(at + name.size(), head.find("\r\n", at) - at - name.size());
  const std::string answer =
      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: "
      "Upgrade\r\nSec-WebSocket-Accept: " +
      net::websocket_accept(key) + "\r\n\r\n";
  if (!stream->write_all(answer, 5000ms)) return nullptr;
  return stream;
}

void BM_VerdictToRiverAllows(benchmark::State& state) {
  auto listener = net::TcpListener::bind_loopback(0);
  if (!listener) return state.SkipWithError("no loopback port");
  platform::SystemClock clock;
  platform::fake::TempDir dir;
  platform::fake::FakeSealer sealer;
  keyring::Keyring keyring(dir.path(), clock, sealer);
  json::Value entry = json::Value::object();
  entry.set("port", static_cast<std::uint64_t>(listener->port()));
  entry.set("key", "bench-key");
  if (!keyring::keyring_update(keyring, chat::kRiverEntry, entry)) return state.SkipWithError("no keyring");

  auto river_state = chat::new_river_state(clock);
  chat::River river(river_state);
  auto link = std::async(std::launch::async, [&] { return accept_link(*listener); });
  river.spawn_river_thread(keyring);
  std::unique_ptr<net::TcpStream> bridge = link.get();
  if (!bridge) return state.SkipWithError("the link did not come");
  while (!chat::river_connected(*river_state)) std::this_thread::sleep_for(1ms);

  constexpr int kHolds = 200;
  std::vector<double> latencies_ms;
  // A hold that ran out before its verdict came (a loaded machine's scheduling, not the river's
  // work) is counted apart, so the repetition still reports the others.
  int late = 0;
  for (auto _ : state) {
    for (int i = 0; i < kHolds; ++i) {
      const std::string id = "m-" + std::to_string(i);
      std::promise<std::chrono::steady_clock::time_point> sent_at;
      auto sender = std::async(std::launch::async, [&] {
        std::this_thread::sleep_for(100ms);
        const std::string frame = net::encode_frame(
            net::Opcode::text,
            R"({"event":"mod_action","data":{"ok":true,"kind":"delete","msg_id":")" + id + "\"}}", true,
            std::nullopt);
        sent_at.set_value(std::chrono::steady_clock::now());
        return static_cast<bool>(bridge->write_all(frame, 5000ms));
      });
      const auto received = clock.now();
      const bool allowed = chat::river_allows(*river_state, id, "u", received, received + 300ms);
      const auto returned = std::chrono::steady_clock::now();
      if (!sender.get()) return state.SkipWithError("the verdict could not be sent");
      if (allowed) {
        ++late;
        continue;
      }
      latencies_ms.push_back(
          std::chrono::duration<double, std::milli>(returned - sent_at.get_future().get()).count());
    }
  }
  state.counters["late"] = late;
  if (latencies_ms.empty()) return state.SkipWithError("every verdict came after its hold");
  std::ranges::sort(latencies_ms);
  state.counters["median_ms"] = latencies_ms[latencies_ms.size() / 2];
  state.counters["p99_ms"] = latencies_ms[latencies_ms.size() * 99 / 100];
  state.counters["max_ms"] = latencies_ms.back();
  bridge->close();
}

BENCHMARK(BM_VerdictToRiverAllows)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
