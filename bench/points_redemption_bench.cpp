// From the EventSub server sending a redemption notification (a websockets peer over TLS) to the
// KeyPress an observer client receives on the X display, with no game wait: the session's read, the
// repeat checks, the settings copies, the rule and the effects worker. The status update that follows
// goes to the loopback fake Twitch. Reports the median, the 99th percentile and the count over 50 ms
// of 1,000 redemptions, beside a reference client that receives the same notification from the same
// kind of peer over TLS and presses the same key (and, as before, the minimal client that receives
// nothing). Runs from any folder: the peers are found in the source folder.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <vector>

#include "../tests/peers/peer_process.hpp"
#include "effects/engine.hpp"
#include "fakes/twitch.hpp"
#include "key_press_timing.hpp"
#include "platform/fake/fake_sealer.hpp"
#include "platform/fake/temp_dir.hpp"
#include "platform/linux/pc/testing/x_desktop.hpp"
#include "platform/linux/pc/testing/x_observer.hpp"
#include "points/eventsub.hpp"
#include "reference_client.hpp"

namespace {

using namespace std::chrono_literals;
using zt::platform::x11::testing::ObservedEvent;

std::string notification(int n) {
  const std::string id = std::to_string(n);
  return R"(send {"metadata":{"message_id":"m-)" + id +
         R"(","message_type":"notification"},"payload":{"subscription":{"type":"channel.channel_points_custom_reward_redemption.add"},"event":{"broadcaster_user_id":"42","id":"red-)" +
         id + R"(","user_name":"bench","reward":{"id":"r1","title":"Jump","cost":1}}}})";
}

constexpr int kRedemptions = 1000;

zt::testing::PeerProcess eventsub_peer(const std::string& folder) {
  ::setenv("ZT_SOURCE_DIR", ZT_BENCH_SOURCE_DIR, 0);
  return zt::testing::PeerProcess{
      {"/usr/bin/python3", zt::testing::source_dir() + "/tests/peers/eventsub_peer.py", "--tls", folder},
      "PORT"};
}

// The redemptions, one at a time: each sent once the key of the one before is up and its status
// update has had its moment.
void time_redemptions(benchmark::State& state, zt::testing::PeerProcess& peer,
                      zt::bench::KeyPressWatch& watch) {
  zt::bench::time_events_to_key_press(state, watch, kRedemptions, std::chrono::milliseconds(20),
                                      [&](int n) { peer.send_line(notification(n)); });
}

void BM_RedemptionToKeyPress(benchmark::State& state) {
  const auto state_file =
      std::filesystem::temp_directory_path() / ("zt-bench-floated-" + std::to_string(getpid()));
  zt::platform::x11::testing::XDesktop desk(ZT_INPUT_WATCHDOG, state_file.string());
  zt::bench::KeyPressWatch watch;
  auto engine = zt::effects::spawn_effects_worker(desk.clock, desk.bundle(), {});

  zt::platform::fake::TempDir folder;
  zt::platform::fake::FakeSealer sealer;
  zt::records::Config config;
  config.game_exe = "";
  config.gap_ms = 0;
  config.music.enabled = false;
  zt::records::AiAction action;
  action.id = "jump";
  action.enabled = true;
  action.points_on = true;
  action.reward.id = "r1";
  action.code = "KeyA";
  action.hold_s = 0.001;
  config.ai.custom = {action};
  config.twitch_auth = {.access = "a1",
                        .refresh = "r1",
                        .broadcaster_id = "42",
                        .login = "bench",
                        .scopes = {"channel:read:redemptions", "channel:manage:redemptions"},
                        .shared = false};
  zt::config::SettingsStore settings{config, folder.path(), sealer};
  const zt::fakes::TestCertificates certificates = zt::fakes::make_test_certificates();
  zt::fakes::FakeTwitch twitch{certificates};
  twitch.serve_channel_points();
  twitch.accept("a1", "r1");
  const zt::twitch_auth::TwitchApi api{
      .client = std::make_shared<const zt::http::Client>(zt::http::ClientSettings{
          .user_agent = "bench", .total_timeout = 15s, .ca_file = certificates.ca_file.string()}),
      .id_url = twitch.id_url(),
      .helix_url = twitch.helix_url(),
      .clock = &desk.clock,
      .poll = {}};
  const zt::points::PointsContext helix{settings, api, nullptr, "id"};
  zt::points::PointsFlags flags;
  flags.poll_started = true;  // the poll would only add Helix requests

  zt::platform::fake::TempDir peer_dir;
  zt::testing::PeerProcess peer = eventsub_peer(peer_dir.path().string());
  std::mutex status_mutex;
  std::string status;
  zt::points::PointsServices services{
      .helix = helix, .clock = desk.clock, .intake = zt::points::new_dedup_state(desk.clock), .flags = flags};
  services.set_points_status = [&](std::string_view s, std::string_view) {
    std::lock_guard lock(status_mutex);
    status = std::string(s);
  };
  services.queue_effect = [&](const zt::records::Config& c, zt::records::Rule rule, const std::string& who,
                              std::function<void(bool)> on_done) {
    zt::effects::queue_effect(*engine, c, std::move(rule), who, 0, false, std::move(on_done));
  };
  services.eventsub = {.url = "wss://127.0.0.1:" + peer.value("PORT") + "/ws",
                       .extra_ca_file = peer.value("CA")};
  auto intake = std::make_shared<zt::points::PointsApp>(std::move(services));
  zt::points::restart_points(*intake);
  if (!peer.wait_value("CONNECTED", "1")) {
    state.SkipWithError("the EventSub peer saw no connection");
    return;
  }
  peer.send_line(
      R"(send {"metadata":{"message_id":"w","message_type":"session_welcome"},"payload":{"session":{"id":"S"}}})");
  for (int i = 0; i < 1000; ++i) {
    {
      std::lock_guard lock(status_mutex);
      if (status == "online") break;
    }
    std::this_thread::sleep_for(10ms);
  }

  time_redemptions(state, peer, watch);
  intake->stop();
  engine.reset();
}
BENCHMARK(BM_RedemptionToKeyPress)->Iterations(1)->Unit(benchmark::kMillisecond);

// The reference, side by side: the same notifications from the same peer over TLS, to a client that
// only presses the key.
void BM_ReferenceClientRedemptionKeyPress(benchmark::State& state) {
  zt::bench::KeyPressWatch watch;
  zt::platform::fake::TempDir peer_dir;
  zt::testing::PeerProcess peer = eventsub_peer(peer_dir.path().string());
  zt::bench::ReferenceClient client({.url = "wss://127.0.0.1:" + peer.value("PORT") + "/ws",
                                     .ca_file = peer.value("CA"),
                                     .fires =
                                         [](std::string_view text) {
                                           return text.find(R"("message_type":"notification")") !=
                                                  std::string_view::npos;
                                         },
                                     .on_open = {},
                                     .keep_alive = {}});
  if (!client.ready() || !peer.wait_value("CONNECTED", "1")) {
    state.SkipWithError("the reference client did not connect");
    return;
  }
  time_redemptions(state, peer, watch);
}
BENCHMARK(BM_ReferenceClientRedemptionKeyPress)->Iterations(1)->Unit(benchmark::kMillisecond);

// The floor, side by side: a minimal client pressing the same key the same way.
void BM_MinimalClientKeyPress(benchmark::State& state) {
  zt::bench::run_minimal_client(state);
}
BENCHMARK(BM_MinimalClientKeyPress)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
