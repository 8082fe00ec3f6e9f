// Follows, raids, cheers and subscriptions on the streamer's channel become actions on the PC: the
// subscriptions a welcomed EventSub session asks for, the handling of each notification (channel
// check, thresholds, the feed line before the action), and the action itself. A cheer becomes a
// donation for the matcher.
//
// Everything runs on the caller's thread (the EventSub session's, or a test command's) over the
// settings' shared version taken after the channel check (never a copy of the key actions per
// event); nothing here holds a lock.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ai/services.hpp"
#include "codec/json/value.hpp"
#include "codec/records/settings.hpp"
#include "core/result.hpp"

namespace zt::twitch_events {

using SharedSettings = std::shared_ptr<const records::Config>;

// What the handling reaches in the program. Set-up fills each; tests record.
struct TwitchEventServices {
  // The settings' current shared version (`SettingsStore::shared_snapshot`): unchanging, so it is
  // read without a lock and without a copy. None: the event is dropped.
  std::function<SharedSettings()> settings;
  // The settings' broadcaster id (`twitch_events_channel`).
  std::function<std::string()> channel;
  ai::LogFn log;
  // The effects queue: no leading delay, the usual wait for the game window, no callbacks.
  std::function<void(const records::Config& config, records::Rule rule, const std::string& who)> queue;
  // The donation matcher, with no delay and the test flag off; its outcome is dropped.
  std::function<void(const records::Config& config, double amount, const std::string& text,
                     const std::string& who)>
      fire_donation;
  // The roulette, with no delay and the test flag off. Empty while the roulette does not run.
  std::function<void(const records::Config& config, const std::string& who)> start_roulette;
};

// "roulette", "key", or "steps" with at least one step.
[[nodiscard]] bool is_active(const records::EventAction& action);
// True when cheers count or any of the five actions is active: the EventSub session is then needed.
[[nodiscard]] bool event_actions_wanted(const records::Config& config);

// Creates one EventSub subscription for the session (a POST to /eventsub/subscriptions).
using CreateSubscription =
    std::function<Status(std::string_view type, std::string_view version, const json::Value& condition)>;

// The subscriptions the settings and the granted scopes call for, one after the other; a failure is
// logged ("twitch_events.sub_failed", kind "info") and the next one is still made.
void subscribe_twitch_events(const records::TwitchEvents& events, const std::vector<std::string>& scopes,
                             std::string_view broadcaster_id, const CreateSubscription& create,
                             const ai::LogFn& log);

// One notification's `event` object of the EventSub `type`; other types are ignored.
void handle_twitch_event(const TwitchEventServices& services, std::string_view type,
                         const json::Value& event);

// Runs an action for the requester `who` on the caller's settings copy.
void run_twitch_event_action(const TwitchEventServices& services, const records::Config& config,
                             const records::EventAction& action, const std::string& who);

// The test button of a row: a made-up event of `kind` ("follow", "raid", "sub", "resub", "gift",
// "bits") for the streamer's own channel, handled at once. "twitch_events.unknown_kind" for any
// other kind, before anything is built.
[[nodiscard]] Status send_test_event(const TwitchEventServices& services, std::string_view kind,
                                     const std::string& broadcaster_id, const std::string& login);

}  // namespace zt::twitch_events
