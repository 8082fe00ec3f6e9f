// What the Twitch features reach of the program: the channel-points Helix context and the Twitch
// events' services, built by set-up over the State, the effects engine and the donation road.
#pragma once

#include <memory>

#include "app/donation_road.hpp"
#include "app/state.hpp"
#include "effects/engine.hpp"
#include "points/points_app.hpp"
#include "points/rewards.hpp"
#include "twitch_events/events.hpp"

namespace zt::app {

// The services of the Twitch events: settings and channel from the State, the feed, the effects
// queue, and the donation road's matcher (whose roulette hook is read at each call).
[[nodiscard]] twitch_events::TwitchEventServices twitch_event_services(State& state,
                                                                       effects::EffectsEngine* engine,
                                                                       DonationRoad* road);

// What the channel-points intake reaches: the State's settings, feed, points status and intake
// record, the Helix context, the Twitch events (subscriptions and handling), the effects queue and
// the EventSub endpoint. `chat_source_label` is read at each call (the chat sources come later).
[[nodiscard]] points::PointsServices points_services(
    State& state, platform::Clock& clock, const points::PointsContext& helix, effects::EffectsEngine* engine,
    const twitch_events::TwitchEventServices* events,
    std::function<std::optional<std::string>()> chat_source_label, points::EventSubEndpoint eventsub);

// The State's restart hook, over the intake (held weakly: a restart after it has gone does nothing),
// and what a refused renewal of the sign-in does: "twitch-auth-expired" (the login, a JSON string)
// to the main window and a restart of the intake.
void hook_points(State& state, const std::shared_ptr<points::PointsApp>& intake);

// The program's own channel-points rewards: their Helix calls, which end early once the runs stop,
// and the runs. Set-up builds it over the State's settings and fills the two rewards hooks.
struct RewardsRoad {
  twitch_auth::TwitchApi api;
  std::unique_ptr<points::PointsContext> points;
  std::unique_ptr<points::RewardsServices> services;
  std::unique_ptr<points::RewardsSync> sync;
};

[[nodiscard]] std::unique_ptr<RewardsRoad> rewards_road(State& state, const twitch_auth::TwitchApi& api,
                                                        const keyring::Keyring* keyring,
                                                        const std::string& built_in_client_id,
                                                        const ai::AiState* ai);
// `spawn_rewards_sync` and `pause_owned_rewards` of the hooks, over the road's runs.
void hook_rewards(State& state, points::RewardsSync& sync);

}  // namespace zt::app
