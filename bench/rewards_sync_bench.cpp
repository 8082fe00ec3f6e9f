// One rewards run over 50 key actions whose rewards on Twitch are already in step: one listing over
// loopback TLS, the compare, no write and no save.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "fakes/test_ca.hpp"
#include "fakes/twitch.hpp"
#include "platform/fake/fake_sealer.hpp"
#include "platform/fake/temp_dir.hpp"
#include "platform/linux/system_clock.hpp"
#include "points/rewards.hpp"

namespace zt::points {
namespace {

// Fills the settings and a fake Twitch from one loop, so both sides hold the same fifty rewards,
// and times sync_rewards against them. The server, client and store are set up before the state
// loop; each pass of that loop makes 101 runs and reduces their times to a median. The save
// callback only counts, and that count and the server's request total are checked after the last
// pass, so saves or extra requests turn the result into an error.
void SyncFiftyRewardsInStep(benchmark::State& state) {
  const fakes::TestCertificates certificates = fakes::make_test_certificates();
  fakes::FakeTwitch twitch(certificates);
  twitch.set_user({.id = "42", .login = "streamer", .display_name = "Streamer"});
  // The same token pair goes into settings.twitch_auth below, and the user id 42 is its
  // broadcaster_id, so the settings describe the account the fake serves.
  twitch.accept("a1", "r1");
  platform::SystemClock clock;
  const twitch_auth::TwitchApi api{.client = std::make_shared<const http::Client>(
                                       http::ClientSettings{.user_agent = "bench",
                                                            .total_timeout = std::chrono::seconds(15),
                                                            .ca_file = certificates.ca_file.string()}),
                                   .id_url = twitch.id_url(),
                                   .helix_url = twitch.helix_url(),
                                   .clock = &clock,
                                   .poll = {}};
  platform::fake::TempDir folder;
  platform::fake::FakeSealer sealer;
  records::Config settings;
  settings.twitch_auth = {.access = "a1",
                          .refresh = "r1",
                          .broadcaster_id = "42",
                          .login = "streamer",
                          .scopes = {std::string(kReadRedemptions), std::string(kManageRedemptions)},
                          .shared = false};
  settings.music.points.on = false;
  for (int i = 0; i < 50; ++i) {
    records::AiAction action;
    action.id = "action-" + std::to_string(i);
    action.enabled = true;
    action.points_on = true;
    action.reward = {
        .id = "", .title = "Reward " + std::to_string(i), .cost = 100, .prompt = "Say something"};
    // The fake hands out the id, so the order matters: store it in the action, copy it to
    // owned_rewards, and move the action last, since its strings can't be relied on after the
    // move. The owner has to equal the id given to PointsContext.
    action.reward.id = twitch.add_reward(
        {.title = action.reward.title, .cost = 100, .prompt = "Say something", .owner = "builtinid"});
    settings.owned_rewards.push_back(action.reward.id);
    settings.ai.custom.push_back(std::move(action));
  }
  config::SettingsStore store(std::move(settings), folder.path(), sealer);
  const PointsContext context{store, api, nullptr, "builtinid"};
  int saves = 0;
  const RewardsServices services{.points = context,
                                 .ai = nullptr,
                                 .log = [](std::string_view, const std::string&) {},
                                 .save_and_publish_config = [&](const config::PendingSave&) { ++saves; }};
  for (auto _ : state) {
    std::vector<double> each_ms;
    for (int i = 0; i < 101; ++i) {
      const auto started = std::chrono::steady_clock::now();
      if (!sync_rewards(services, PauseOverride::none)) state.SkipWithError("a run failed");
      each_ms.push_back(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
    }
    // With 101 times, index 50 has 50 on either side, so the median needs neither averaging nor a
    // full sort.
    std::nth_element(each_ms.begin(), each_ms.begin() + 50, each_ms.end());
    // Each pass overwrites the counter, so the last pass's median is the one reported.
    state.counters["median_ms"] = each_ms[50];
  }
  // Three passes of 101 runs allow 303 requests, one per run. The 3 must follow the Iterations
  // count below.
  if (saves != 0 || twitch.server().requests().size() != 3u * 101u) state.SkipWithError("a run wrote");
}
BENCHMARK(SyncFiftyRewardsInStep)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace zt::points
BENCHMARK_MAIN();
