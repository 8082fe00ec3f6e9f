// A follow whose action is a key action, on settings with 2000 key actions: from handle_twitch_event
// (the channel check, the settings' shared version, the feed line, the look-up of the action and its
// rule) to the job handed to the effects queue.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "codec/json/parse.hpp"
#include "twitch_events/events.hpp"

namespace zt::twitch_events {
namespace {

records::Config settings_with_actions(int count) {
  records::Config config;
  for (int i = 0; i < count; ++i) {
    records::AiAction action;
    action.id = "action-" + std::to_string(i);
    action.code = "KeyJ";
    action.enabled = true;
    if (i % 2 == 0) {
      config.ai.custom.push_back(action);
    } else {
      config.ai.games["game-" + std::to_string(i % 10)].push_back(action);
    }
  }
  config.twitch_events.follow = {"key", "game-9:action-1999", {}};
  return config;
}

void FollowToQueuedJob(benchmark::State& state) {
  // As the settings store hands it out between two changes: one shared version.
  const SharedSettings config = std::make_shared<const records::Config>(settings_with_actions(2000));
  std::size_t queued = 0;
  TwitchEventServices services;
  services.settings = [&] { return config; };
  services.channel = [] { return std::string("42"); };
  services.log = [](std::string_view, const std::string&) {};
  services.queue = [&](const records::Config&, records::Rule, const std::string&) { ++queued; };
  const json::Value event = *json::parse_json(R"({"broadcaster_user_id":"42","user_name":"viewer"})");
  std::vector<double> each_ms;
  for (auto _ : state) {
    const auto started = std::chrono::steady_clock::now();
    handle_twitch_event(services, "channel.follow", event);
    each_ms.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
  }
  if (queued != each_ms.size()) state.SkipWithError("a follow queued nothing");
  std::nth_element(each_ms.begin(), each_ms.begin() + each_ms.size() / 2, each_ms.end());
  state.counters["median_ms"] = each_ms[each_ms.size() / 2];
}
BENCHMARK(FollowToQueuedJob)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zt::twitch_events

BENCHMARK_MAIN();
