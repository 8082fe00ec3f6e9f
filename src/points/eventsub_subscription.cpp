/*
 * Builds the JSON for one EventSub subscription and posts it through `helix_call`. The reply's
 * content is dropped, so a caller learns whether the call succeeded but not the new subscription's
 * id.
 */
#include "points/eventsub_subscription.hpp"

#include "zav/i18n/i18n.hpp"

namespace zt::points {

json::Value eventsub_subscription_body(std::string_view session_id, std::string_view type,
                                       std::string_view version, const json::Value& condition) {
  json::Object transport;
  transport.emplace("method", "websocket");
  // The views are copied into owning strings here and below, so the returned body does not depend
  // on the caller's buffers.
  transport.emplace("session_id", std::string(session_id));
  json::Object body;
  body.emplace("type", std::string(type));
  body.emplace("version", std::string(version));
  // The condition goes in unchecked: its members must already be those the given type and version
  // expect.
  body.emplace("condition", condition);
  body.emplace("transport", json::Value(std::move(transport)));
  return json::Value(std::move(body));
}

Status create_eventsub_subscription(const PointsContext& context, std::string_view session_id,
                                    std::string_view type, std::string_view version,
                                    const json::Value& condition) {
  ZT_TRY(helix_call(context, "POST", "/eventsub/subscriptions",
                    eventsub_subscription_body(session_id, type, version, condition)));
  return ok();
}

std::string points_subscribe_failed_text(const std::string& error) {
  return i18n::tr("points.subscribe", {{"error", error}});
}

}  // namespace zt::points
