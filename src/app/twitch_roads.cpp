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

}  // namespace zt::app
