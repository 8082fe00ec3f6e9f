/*
 * Ties the Twitch features to the rest of the program by filling service structs and the State's
 * hooks with small lambdas. The event services can be handed by pointer to the points services,
 * which pass incoming events on to them; the intake and the reward runs are then reached through
 * `state.hooks`. Apart from the intake, which the hooks hold weakly, the lambdas keep plain
 * references and pointers, so the State, engine, donation road and contexts must outlive them.
 */
#include "app/twitch_roads.hpp"

#include "app/main_window.hpp"
#include "codec/json/writer.hpp"
#include "donations/matcher.hpp"
#include "music/requests.hpp"
#include "points/eventsub.hpp"
#include "points/eventsub_subscription.hpp"
#include "points/redemption.hpp"
#include "shared/config/snapshots.hpp"
#include "zav/i18n/i18n.hpp"

namespace zt::app {

twitch_events::TwitchEventServices twitch_event_services(State& state, effects::EffectsEngine* engine,
                                                         DonationRoad* road) {
  twitch_events::TwitchEventServices services;
  services.settings = [&state] { return state.config.shared_snapshot(); };
  // Read at each call, so a broadcaster id that changes later is picked up without rebuilding the
  // services.
  services.channel = [&state] {
    return state.config.read([](const records::Config& c) { return c.twitch_auth.broadcaster_id; });
  };
  services.log = [&state](std::string_view kind, const std::string& text) { log_line(state, kind, text); };
  // Without an engine `queue` stays unassigned, and without a road so do `fire_donation` and
  // `start_roulette`.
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
      // With no hook in place the spin is dropped and nothing is logged here.
      if (const auto& spin = road->matcher().start_roulette) (void)spin(config, who, 0, false);
    };
  }
  return services;
}

points::PointsServices points_services(State& state, platform::Clock& clock,
                                       const points::PointsContext& helix, effects::EffectsEngine* engine,
                                       const twitch_events::TwitchEventServices* events,
                                       std::function<std::optional<std::string>()> chat_source_label,
                                       points::EventSubEndpoint eventsub) {
  points::PointsServices services{
      .helix = helix, .clock = clock, .intake = state.redemption_intake, .flags = state.points_flags};
  services.log = [&state](std::string_view kind, std::string text) {
    log_line(state, kind, std::move(text));
  };
  services.set_points_status = [&state](std::string_view status_state, std::string_view detail) {
    set_points_status(state, status_state, detail);
  };
  services.points_state = [&state] { return state.points_status.copy().state; };
  services.chat_source_label = std::move(chat_source_label);
  services.event_actions_wanted = [](const records::Config& config) {
    return twitch_events::event_actions_wanted(config);
  };
  services.subscribe_twitch_events = [&state, &helix](const std::string& session_id,
                                                      const std::string& broadcaster_id) {
    const std::optional<points::TwitchCredentials> credentials = points::points_credentials(helix);
    if (!credentials) return;
    // The first lambda ties each subscription to this session through its own copy of the id. The
    // credentials' scopes go along with the settings and the broadcaster.
    twitch_events::subscribe_twitch_events(
        state.config.twitch_events_snapshot(), credentials->auth.scopes, broadcaster_id,
        [&helix, session_id](std::string_view type, std::string_view version, const json::Value& condition) {
          return points::create_eventsub_subscription(helix, session_id, type, version, condition);
        },
        [&state](std::string_view kind, const std::string& text) { log_line(state, kind, text); });
  };
  if (events != nullptr) {
    // A follow or a cheer that lands while the program ends makes no work either.
    services.handle_twitch_event = [&state, events](std::string_view type, const json::Value& event) {
      if (!is_ending(state)) twitch_events::handle_twitch_event(*events, type, event);
    };
  }
  if (engine != nullptr) {
    services.queue_effect = [engine](const records::Config& config, records::Rule rule,
                                     const std::string& who, std::function<void(bool)> on_done) {
      effects::queue_effect(*engine, config, std::move(rule), who, 0, false, std::move(on_done));
    };
  }
  services.music_request_from_points = [&state](const points::MusicRedemption& r) {
    music::MusicContext music = music_context(state);
    music::music_request_from_points(music, r.login, r.user_id, r.input, r.reward_id, r.redemption_id);
  };
  services.eventsub = std::move(eventsub);
  services.ending = [&state] { return is_ending(state); };
  services.end_deadline = [&state]() -> std::optional<platform::MonotonicTime> {
    // One load serves both the zero test and the conversion, so both see the same value. Zero
    // means no deadline is set; 5,000,000,000 becomes the point five seconds after the monotonic
    // clock's zero.
    const std::int64_t deadline = state.exit_deadline_ns.load();
    if (deadline == 0) return std::nullopt;
    return platform::MonotonicTime(
        std::chrono::duration_cast<platform::Duration>(std::chrono::nanoseconds(deadline)));
  };
  return services;
}

void hook_points(State& state, const std::shared_ptr<points::PointsApp>& intake) {
  // A sign-in Twitch will not renew any more: the intake stops asking ("login") and the Connect tab
  // shows it as expired, with its button to sign in again.
  if (const auto& refused = intake->services.helix.api.refused) {
    // Captures the State and not the intake: the restart goes through the hook assigned below,
    // which is looked up when the refusal comes, so registering first does no harm.
    refused->on_refused([&state] {
      const std::string login =
          state.config.read([](const records::Config& c) { return c.twitch_auth.login; });
      // The login is sent as JSON text: `ann` arrives with its double quotes, and an empty login
      // as just the pair of quotes.
      state.desktop.windows.emit(kMainWindow, "twitch-auth-expired",
                                 json::json_value_to_string(json::Value(login)));
      call_hook(state.hooks.restart_points);
    });
  }
  // A shared pointer here would keep the intake alive as long as the hook exists; `lock` holds it
  // for the length of one restart.
  state.hooks.restart_points = [weak = std::weak_ptr<points::PointsApp>(intake)] {
    if (const std::shared_ptr<points::PointsApp> live = weak.lock()) points::restart_points(*live);
  };
  state.hooks.mark_redemption = [&state, weak = std::weak_ptr<points::PointsApp>(intake)](
                                    const std::string& reward_id, const std::string& redemption_id,
                                    bool fulfilled, std::optional<RefundLines> lines) {
    // While the intake lives, the lines are handed over with the mark. Once it has gone only
    // `unconfirmed` is logged, and a call without lines ends silently.
    if (const std::shared_ptr<points::PointsApp> live = weak.lock()) {
      points::mark_redemption(*live, reward_id, redemption_id, fulfilled, std::move(lines));
    } else if (lines) {
      // The intake has gone: nothing reaches Twitch, and the feed says so.
      log_line(state, "error", std::move(lines->unconfirmed));
    }
  };
}

// Built from the bottom up, as each part draws on those before it. The lambdas refer to the
// objects behind the unique pointers, so handing the road to the caller leaves their addresses
// unchanged. Members are destroyed in reverse order, so `sync` goes before the services and
// context its lambdas use.
std::unique_ptr<RewardsRoad> rewards_road(State& state, const twitch_auth::TwitchApi& api,
                                          const keyring::Keyring* keyring,
                                          const std::string& built_in_client_id, const ai::AiState* ai) {
  auto road = std::make_unique<RewardsRoad>();
  // The road's own copy, so the `should_stop` set below is not put on the caller's `api`.
  road->api = api;
  road->points = std::make_unique<points::PointsContext>(points::PointsContext{
      .settings = state.config,
      .api = road->api,
      .keyring = keyring,
      .built_in_client_id = built_in_client_id,
      .log = [&state](std::string_view kind, std::string text) { log_line(state, kind, std::move(text)); },
      .save_report = state.token_saves});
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
  road->api.should_stop = [&state, &sync = *road->sync] {
    // Either is enough to stop a call. This is set last because `sync` must exist before it can be
    // captured.
    return sync.stopping() || exit_deadline_passed(state);
  };
  return road;
}

// These hooks hold a plain reference, unlike the weak one in `hook_points`, so neither may be
// called once `sync` has been destroyed.
void hook_rewards(State& state, points::RewardsSync& sync) {
  state.hooks.spawn_rewards_sync = [&sync] { sync.spawn_rewards_sync(); };
  state.hooks.pause_owned_rewards = [&sync] { sync.pause_owned_rewards(); };
}

}  // namespace zt::app
