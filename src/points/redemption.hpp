// One channel-points redemption from start to end: the channel check, the repeat check, the music
// reward or the key action bound to the reward, the effect, and the status update on Twitch
// (FULFILLED when the effect fired, CANCELED, which refunds the viewer, when it did not or could not).
//
// The event is Twitch's "channel.channel_points_custom_reward_redemption.add" event object (a Helix
// redemptions list element has the same shape); missing or mistyped members read as empty (a
// missing cost as 0). Thread rules: `handle_redemption` runs on the caller's thread (EventSub, the
// poll, the chat relay); status updates run on short threads of their own.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "codec/json/value.hpp"
#include "codec/records/settings.hpp"
#include "core/refund_lines.hpp"
#include "points/points_app.hpp"

namespace zt::points {

// Where a redemption came from. A live notification (EventSub or the chat relay) must name the
// signed-in channel in `broadcaster_user_id`; a polled one was asked for that channel and is
// checked only where it names one.
enum class RedemptionSource { eventsub, relay, poll };

void handle_redemption(PointsApp& app, const json::Value& event, RedemptionSource source);

// CANCELED, then "points.refunded" {why, user} (kind "skip") once Twitch took it, else
// "points.refund_unconfirmed" {why, user} (kind "error").
void refund_redemption(PointsApp& app, const std::string& user_name, const std::string& reward_id,
                       const std::string& redemption_id, const std::string& why);

// What the effect's completion keeps.
struct RedemptionContext {
  std::weak_ptr<PointsApp> app;
  std::string reward_id;
  std::string user_name;
  std::string redemption_id;
};

// The effects queue's completion: FULFILLED, or CANCELED followed by "points.not_fired" once Twitch
// took the refund ("points.not_fired_unconfirmed" when it did not). Nothing once the intake has gone.
void on_redemption_effect_done(const RedemptionContext& context, bool fired);

// Sends FULFILLED (true) or CANCELED (false) on a thread of its own and returns at once; then the
// refund's line when there is one (the unconfirmed one at once when no thread may start).
void mark_redemption(PointsApp& app, const std::string& reward_id, const std::string& redemption_id,
                     bool fulfilled, std::optional<RefundLines> lines = std::nullopt);

// The status update itself: nothing without a sign-in holding both redemption scopes or without a
// redemption id. An answer of 429 or 5xx is tried again up to 3 times within 60 s: a 429 after its
// Ratelimit-Reset when it has one, else (and a 5xx always) after 2, 4 and 8 s (on the services' clock, ended
// by the intake's stop; once the program ends, a try is waited for only while it fits in the end's
// time for Twitch); the last refusal is logged once ("points.mark_failed", kind "error"). True when
// Twitch took the update.
bool patch_redemption_status(PointsApp& app, const std::string& reward_id, const std::string& redemption_id,
                             bool fulfilled);

}  // namespace zt::points
