// What the EventSub WebSocket sessions of one reconnect loop do with each text message (Twitch's
// "EventSub WebSocket" reference): the keep-alive the session learns from its welcome, the last 200
// message ids for repeats (kept across the loop's sessions: Twitch sends a notification again on the
// new session when the old one may not have delivered it), and what each message asks of the
// session. Pure: the session does the sockets and the side effects.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <variant>

#include "codec/json/value.hpp"

namespace zt::points {

inline constexpr std::size_t kRecentMessageIds = 200;
inline constexpr std::uint64_t kDefaultKeepaliveSeconds = 30;

struct EventSubIgnored {};
struct EventSubWelcome {
  std::string session_id;
};
struct EventSubNotification {
  std::string type;
  json::Value event;
};
struct EventSubReconnect {
  std::string url;
};
struct EventSubRevoked {
  std::string status;
};
using EventSubStep =
    std::variant<EventSubIgnored, EventSubWelcome, EventSubNotification, EventSubReconnect, EventSubRevoked>;

inline constexpr std::string_view kRedemptionType = "channel.channel_points_custom_reward_redemption.add";

// The host of a wss:// URL as the session connects to it: the text after "wss://" up to the first
// '/' or '?', without a ":port". Empty for anything that is not a wss:// URL.
[[nodiscard]] std::string eventsub_host(std::string_view url);

class EventSubMessages {
 public:
  // `eventsub_host`: the only host a reconnect URL may lead to.
  explicit EventSubMessages(std::string eventsub_host) : host_(std::move(eventsub_host)) {}

  // A new session begins: its keep-alive is not known until its welcome; the ids seen stay.
  void begin_session() { keepalive_s_ = kDefaultKeepaliveSeconds; }

  // One text message; text that is not JSON reads as null.
  [[nodiscard]] EventSubStep on_text(std::string_view text);

  // No text message for longer than this ends the session: the keep-alive + 10 s (40 s before the
  // welcome or when it named none).
  [[nodiscard]] std::chrono::seconds silence_limit() const {
    return std::chrono::seconds(static_cast<std::int64_t>(keepalive_s_) + 10);
  }

 private:
  [[nodiscard]] bool repeated(const json::Value& message);

  std::string host_;
  std::uint64_t keepalive_s_ = kDefaultKeepaliveSeconds;
  std::deque<std::string> recent_ids_;
};

}  // namespace zt::points
