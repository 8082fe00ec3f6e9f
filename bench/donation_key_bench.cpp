// From a donation alert handed to the handler (the repeat check, the feed line, the settings, the
// matcher's look-up by price among 2,000 key actions, the rule) to the KeyPress an observer client
// receives on the X display, with no game wait, beside a minimal client pressing the same key.
// The settings come from a real store: a copy of them per alert (as the handler took before), or
// the store's shared version. Reports the median and the 99th percentile over 500 alerts (each
// holds its key 50 ms).
// Then the same road from the feed: the donation sent by a Socket.IO 2 server over TLS (the
// tests' DonationAlerts peer) to the program's connection, beside a reference client that receives
// the same event from the same kind of peer and presses the same key; 1,000 donations each, with
// the count over 50 ms. Runs from any folder: the peer is found in the source folder.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "../tests/peers/peer_process.hpp"
#include "ai/catalogue.hpp"
#include "bench_actions.hpp"
#include "codec/json/writer.hpp"
#include "donations/connection.hpp"
#include "donations/handling.hpp"
#include "donations/matcher.hpp"
#include "effects/engine.hpp"
#include "key_press_timing.hpp"
#include "platform/fake/fake_sealer.hpp"
#include "platform/fake/temp_dir.hpp"
#include "platform/linux/pc/testing/x_desktop.hpp"
#include "platform/linux/system_clock.hpp"
#include "reference_client.hpp"
#include "shared/config/settings_store.hpp"

namespace {

using namespace std::chrono_literals;

zt::records::Config settings_with_actions(int count) {
  zt::records::Config config;
  config.game_exe = "";
  config.gap_ms = 0;
  config.music.enabled = false;
  config.ai.cooldown_s = 0;  // every alert fires
  for (int i = 0; i < count; ++i) {
    zt::records::AiAction action = zt::bench::heavy_action(i);
    if (i % 2 == 0) {
      config.ai.custom.push_back(std::move(action));
    } else {
      config.ai.games["game-" + std::to_string(i % 10)].push_back(std::move(action));
    }
  }
  zt::records::AiAction key;
  key.id = "bench-key";
  key.enabled = true;
  key.amount_on = true;
  key.min_amount = 7.5;  // no heavy action has this price
  key.code = "KeyA";
  key.hold_s = 0.001F;
  config.ai.custom.push_back(key);
  return config;
}

void BM_DonationToKeyPress(benchmark::State& state) {
  const bool shared = state.range(0) == 1;
  const auto state_file =
      std::filesystem::temp_directory_path() / ("zt-bench-floated-" + std::to_string(getpid()));
  zt::platform::x11::testing::XDesktop desk(ZT_INPUT_WATCHDOG, state_file.string());
  zt::bench::KeyPressWatch watch;
  auto engine = zt::effects::spawn_effects_worker(desk.clock, desk.bundle(), {});

  zt::platform::fake::TempDir folder;
  zt::platform::fake::FakeSealer sealer;
  zt::config::SettingsStore store{settings_with_actions(2000), folder.path(), sealer};
  zt::ai::AiState ai("/nonexistent");
  zt::ai::AiServices services{.ai = ai,
                              .log = [](std::string_view, const std::string&) {},
                              .foreground_exe = [] { return std::string(); },
                              .queue_effect =
                                  [&](const zt::records::Config& config, zt::records::Rule rule,
                                      const std::string& who, std::uint32_t pre_delay_ms, bool skip_wait) {
                                    zt::effects::queue_effect(*engine, config, std::move(rule), who,
                                                              pre_delay_ms, skip_wait);
                                  }};
  zt::donations::MatcherServices matcher{services, {}, {}};
  zt::donations::DonationHandlerServices handler{
      services.log,
      {},
      [&]() -> std::shared_ptr<const zt::records::Config> {
        if (shared) return store.shared_snapshot();
        return std::make_shared<const zt::records::Config>(store.snapshot());
      },
      {},
      {},
      matcher};
  zt::donations::SeenIds seen(zt::donations::kSeenDonationIds);

  std::vector<double> latencies_us;
  int n = 0;
  for (auto _ : state) {
    for (int i = 0; i < 500; ++i) {
      const zt::donations::DonationAlert alert{.id = "d-" + std::to_string(++n),
                                               .username = "bench",
                                               .currency = "RUB",
                                               .message = "",
                                               .amount_main = 7.5,
                                               .amount = 7.5};
      const auto took = watch.time_one([&] { zt::donations::handle_donation(handler, seen, alert); });
      if (!took) {
        state.SkipWithError("no KeyPress arrived");
        return;
      }
      latencies_us.push_back(*took);
      // A key action holds its key at least 50 ms: the release, then the key step's end, pass
      // before the next alert.
      (void)watch.wait_release();
      std::this_thread::sleep_for(3ms);
    }
  }
  zt::bench::report_latencies(state, std::move(latencies_us));
  engine.reset();
}
BENCHMARK(BM_DonationToKeyPress)
    ->ArgName("shared")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void BM_MinimalClientKeyPress(benchmark::State& state) {
  zt::bench::run_minimal_client(state);
}
BENCHMARK(BM_MinimalClientKeyPress)->Iterations(1)->Unit(benchmark::kMillisecond);

constexpr int kFeedDonations = 1000;

zt::testing::PeerProcess feed_peer(const std::string& folder) {
  ::setenv("ZT_SOURCE_DIR", ZT_BENCH_SOURCE_DIR, 0);
  return zt::testing::PeerProcess{
      {"/usr/bin/node", zt::testing::source_dir() + "/tests/peers/socketio_server.cjs", "--tls", folder},
      "PORT"};
}

// The peer's command that emits donation `n` as DonationAlerts does: its payload a JSON text.
std::string donation_command(int n) {
  zt::json::Value payload = zt::json::Value::object();
  payload.set("alert_type", 1);
  payload.set("id", n);
  payload.set("username", "bench");
  payload.set("amount", "7.5");
  payload.set("currency", "RUB");
  payload.set("message", "");
  zt::json::Value args = zt::json::Value::array();
  args.push(zt::json::json_value_to_string(payload));
  zt::json::Value command = zt::json::Value::object();
  command.set("emit", "donation");
  command.set("args", std::move(args));
  return zt::json::json_value_to_string(command);
}

// The donations, one at a time, each sent once the key of the one before is up.
void time_feed_donations(benchmark::State& state, zt::testing::PeerProcess& peer,
                         zt::bench::KeyPressWatch& watch) {
  zt::bench::time_events_to_key_press(state, watch, kFeedDonations, std::chrono::milliseconds(3),
                                      [&](int n) { peer.send_line(donation_command(n)); });
}

void BM_FeedDonationToKeyPress(benchmark::State& state) {
  const auto state_file =
      std::filesystem::temp_directory_path() / ("zt-bench-floated-" + std::to_string(getpid()));
  zt::platform::x11::testing::XDesktop desk(ZT_INPUT_WATCHDOG, state_file.string());
  zt::bench::KeyPressWatch watch;
  auto engine = zt::effects::spawn_effects_worker(desk.clock, desk.bundle(), {});
  zt::platform::fake::TempDir folder;
  zt::platform::fake::FakeSealer sealer;
  zt::config::SettingsStore store{settings_with_actions(2000), folder.path(), sealer};
  zt::ai::AiState ai("/nonexistent");
  zt::ai::AiServices services{.ai = ai,
                              .log = [](std::string_view, const std::string&) {},
                              .foreground_exe = [] { return std::string(); },
                              .queue_effect =
                                  [&](const zt::records::Config& config, zt::records::Rule rule,
                                      const std::string& who, std::uint32_t pre_delay_ms, bool skip_wait) {
                                    zt::effects::queue_effect(*engine, config, std::move(rule), who,
                                                              pre_delay_ms, skip_wait);
                                  }};
  zt::donations::MatcherServices matcher{services, {}, {}};
  zt::donations::DonationHandlerServices handler{services.log, {}, [&] { return store.shared_snapshot(); },
                                                 {},           {}, matcher};
  zt::donations::SeenIds seen(zt::donations::kSeenDonationIds);

  zt::platform::fake::TempDir peer_dir;
  zt::testing::PeerProcess peer = feed_peer(peer_dir.path().string());
  if (peer.value("PORT").empty()) {
    state.SkipWithError("the feed peer did not start (is socket.io installed: npm ci?)");
    return;
  }
  zt::platform::SystemClock clock;
  const zt::donations::FeedEndpoint endpoint{
      "localhost", static_cast<std::uint16_t>(std::stoi(peer.value("PORT"))), peer.value("CA")};
  zt::donations::DonationConnection connection(
      [] { return std::string("tok"); },
      [&](const zt::donations::DonationEvent& e) {
        zt::donations::on_donation_event(
            e, [](const std::string&, const std::string&) {},
            [&](const zt::donations::DonationAlert& a) { zt::donations::handle_donation(handler, seen, a); });
      },
      zt::donations::feed_session(endpoint, {}, clock), clock);
  connection.restart();
  if (!peer.wait_value("JOIN", "1 tok minor")) {
    state.SkipWithError("the feed peer saw no join");
    return;
  }
  time_feed_donations(state, peer, watch);
  engine.reset();
}
BENCHMARK(BM_FeedDonationToKeyPress)->Iterations(1)->Unit(benchmark::kMillisecond);

// The reference, side by side: the same donations from the same peer over TLS, to a client that
// joins as the program does and only presses the key.
void BM_ReferenceClientFeedKeyPress(benchmark::State& state) {
  zt::bench::KeyPressWatch watch;
  zt::platform::fake::TempDir peer_dir;
  zt::testing::PeerProcess peer = feed_peer(peer_dir.path().string());
  zt::bench::ReferenceClient client(
      {.url = "wss://localhost:" + peer.value("PORT") + "/socket.io/?EIO=3&transport=websocket",
       .ca_file = peer.value("CA"),
       .fires = [](std::string_view text) { return text.starts_with(R"(42["donation")"); },
       .on_open = {R"(42["add-user",{"token":"tok","type":"minor"}])"},
       .keep_alive = "2"});
  if (!client.ready() || !peer.wait_value("JOIN", "1 tok minor")) {
    state.SkipWithError("the reference client did not join");
    return;
  }
  time_feed_donations(state, peer, watch);
}
BENCHMARK(BM_ReferenceClientFeedKeyPress)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
