// What the Twitch features reach of the program: the channel-points Helix context and the Twitch
// events' services, built by set-up over the State, the effects engine and the donation road.
#pragma once

#include "app/donation_road.hpp"
#include "app/state.hpp"
#include "effects/engine.hpp"
#include "twitch_events/events.hpp"

namespace zt::app {

// The services of the Twitch events: settings and channel from the State, the feed, the effects
// queue, and the donation road's matcher (whose roulette hook is read at each call).
[[nodiscard]] twitch_events::TwitchEventServices twitch_event_services(State& state,
                                                                       effects::EffectsEngine* engine,
                                                                       DonationRoad* road);

}  // namespace zt::app
