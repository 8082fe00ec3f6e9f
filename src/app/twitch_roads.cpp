#include "app/twitch_roads.hpp"

#include "donations/matcher.hpp"
#include "shared/config/snapshots.hpp"

namespace zt::app {

twitch_events::TwitchEventServices twitch_event_services(State& state, effects::EffectsEngine* engine,
                                                         DonationRoad* road) {
  twitch_events::TwitchEventServices services;
  services.settings = [&state] { return state.config.snapshot(); };
  services.channel = [&state] {
    return state.config.read([](const records::Config& c) { return c.twitch_auth.broadcaster_id; });
  };
  services.log = [&state](std::string_view kind, const std::string& text) { log_line(state, kind, text); };
  if (engine != nullptr) {
    services.queue = [engine](const records::Config& config, records::Rule rule, const std::string& who) {
      effects::queue_effect(*engine, config, std::move(rule), who, 0, false);
    };
  }
  if (road != nullptr) {
    services.fire_donation = [road](const records::Config& config, double amount, const std::string& text,
                                    const std::string& who) {
      (void)donations::fire_donation(road->matcher(), config, amount, text, who, 0, false);
    };
    services.start_roulette = [road](const records::Config& config, const std::string& who) {
      if (const auto& spin = road->matcher().start_roulette) (void)spin(config, who, 0, false);
    };
  }
  return services;
}

std::unique_ptr<RewardsRoad> rewards_road(State& state, const twitch_auth::TwitchApi& api,
                                          const keyring::Keyring* keyring,
                                          const std::string& built_in_client_id, const ai::AiState* ai) {
  auto road = std::make_unique<RewardsRoad>();
  road->api = api;
  road->points = std::make_unique<points::PointsContext>(
      points::PointsContext{state.config, road->api, keyring, built_in_client_id});
  road->services = std::make_unique<points::RewardsServices>(points::RewardsServices{
      .points = *road->points,
      .ai = ai,
      .log = [&state](std::string_view kind, const std::string& text) { log_line(state, kind, text); },
      .save_and_publish_config =
          [&state](const config::PendingSave& copy) { save_and_publish_config(state, copy); }});
  road->sync = std::make_unique<points::RewardsSync>(
      state.clock,
      [&services = *road->services](points::PauseOverride pause) {
        return points::sync_rewards(services, pause);
      },
      [&context = *road->points] { return points::points_credentials(context).has_value(); },
      [&state](std::string_view kind, const std::string& text) { log_line(state, kind, text); });
  // A run still asking Twitch when the program ends gives up at once instead of holding the exit.
  road->api.should_stop = [&sync = *road->sync] { return sync.stopping(); };
  return road;
}

void hook_rewards(State& state, points::RewardsSync& sync) {
  state.hooks.spawn_rewards_sync = [&sync] { sync.spawn_rewards_sync(); };
  state.hooks.pause_owned_rewards = [&sync] { sync.pause_owned_rewards(); };
}

}  // namespace zt::app
