// One EventSub subscription for a welcomed WebSocket session ("EventSub subscription types" in
// Twitch's reference): a POST to /eventsub/subscriptions through the channel-points Helix call.
#pragma once

#include <string>
#include <string_view>

#include "codec/json/value.hpp"
#include "core/result.hpp"
#include "points/credentials.hpp"

namespace zt::points {

// The request body: {type, version, condition, transport: {method: "websocket", session_id}}.
[[nodiscard]] json::Value eventsub_subscription_body(std::string_view session_id, std::string_view type,
                                                     std::string_view version, const json::Value& condition);

// Posts the subscription; fails as `helix_call` does.
[[nodiscard]] Status create_eventsub_subscription(const PointsContext& context, std::string_view session_id,
                                                  std::string_view type, std::string_view version,
                                                  const json::Value& condition);

// "points.subscribe" {error}, translated: the points status's text for a refused redemption
// subscription.
[[nodiscard]] std::string points_subscribe_failed_text(const std::string& error);

}  // namespace zt::points
