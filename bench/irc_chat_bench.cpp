// Chat by IRC: from the IRC peer's send of a PRIVMSG with full tags and emotes (tests/peers/irc_peer.py,
// python3-websockets over loopback TLS) to the chat consumer's call, with 4000 ids already in the seen
// set. The time starts when the command leaves for the peer, so the peer's own turn is counted too.
// Median and 99th percentile over 1000 messages.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>

#include "../tests/peers/peer_process.hpp"
#include "chat/sources.hpp"
#include "codec/json/writer.hpp"
#include "platform/fake/fake_sealer.hpp"
#include "platform/fake/temp_dir.hpp"
#include "platform/linux/system_clock.hpp"

namespace {

using namespace std::chrono_literals;
using namespace zt;

std::string privmsg(const std::string& id) {
  return "@badge-info=subscriber/14;badges=subscriber/12,moderator/1;color=#FF0000;display-name=Мила;"
         "emotes=25:7-11,13-17;first-msg=0;flags=;id=" +
         id +
         ";mod=1;returning-chatter=0;room-id=1;subscriber=1;tmi-sent-ts=1700000000000;turbo=0;user-id=5;"
         "user-type=mod :mila!mila@mila.tmi.twitch.tv PRIVMSG #c :привет Kappa Kappa пока";
}

void BM_PeerSendToConsumer(benchmark::State& state) {
  ::setenv("ZT_SOURCE_DIR", ZT_BENCH_SOURCE_DIR, 0);
  platform::fake::TempDir dir;
  testing::PeerProcess peer(
      {"/usr/bin/python3", testing::source_dir() + "/tests/peers/irc_peer.py", dir.path().string()}, "PORT");
  if (peer.value("PORT").empty()) return state.SkipWithError("the IRC peer did not start");
  platform::SystemClock clock;
  platform::fake::FakeSealer sealer;
  config::SettingsStore store(records::Config{}, dir.path(), sealer);
  store
      .change([](records::Config& c) {
        c.music.enabled = false;
        c.tts.enabled = true;
        c.tts.channel = "#c";
      })
      .reset();
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t consumed = 0;
  chat::ChatServices services{.clock = clock, .config = store};
  services.chat_consumer = [&](chat::ChatMessage) {
    std::lock_guard lock(mutex);
    ++consumed;
    changed.notify_all();
  };
  services.irc.url = "wss://127.0.0.1:" + peer.value("PORT");
  services.irc.extra_ca_file = peer.value("CA");
  auto sources = std::make_unique<chat::ChatSources>(std::move(services));
  sources->choose_chat_source(true);
  if (!peer.wait_value("JOIN", "#c")) return state.SkipWithError("no JOIN");
  auto send = [&](const std::string& id) {
    peer.send_line("send " + json::json_value_to_string(json::Value(privmsg(id))));
  };
  auto await_consumed = [&](std::size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 30s, [&] { return consumed >= count; });
  };
  // The seen set full, as after a busy stream.
  for (int i = 0; i < 4000; ++i) send("warm-" + std::to_string(i));
  if (!await_consumed(4000)) return state.SkipWithError("the warm-up messages did not all arrive");

  constexpr std::size_t kMessages = 1000;
  std::vector<double> latencies_ms;
  for (auto _ : state) {
    for (std::size_t i = 0; i < kMessages; ++i) {
      const auto start = std::chrono::steady_clock::now();
      send("m-" + std::to_string(i));
      if (!await_consumed(4000 + i + 1)) return state.SkipWithError("a message did not arrive");
      latencies_ms.push_back(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
  }
  sources.reset();
  std::ranges::sort(latencies_ms);
  state.counters["median_ms"] = latencies_ms[latencies_ms.size() / 2];
  state.counters["p99_ms"] = latencies_ms[latencies_ms.size() * 99 / 100];
  state.counters["max_ms"] = latencies_ms.back();
}

BENCHMARK(BM_PeerSendToConsumer)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
