/*
 * Turns each EventSub text message into one step for the session that read it. A message is
 * parsed, dropped if its id was seen lately, then sorted by its metadata type; what cannot be used
 * becomes an ignored step, not an error. Recent ids and the keep-alive carry over between messages
 * and are changed here without a lock.
 */
#include "points/eventsub_messages.hpp"

#include <algorithm>

#include "codec/json/parse.hpp"

namespace zt::points {
namespace {

// A keep-alive beyond this would overflow the clock's arithmetic; Twitch names 10 to 600 s.
constexpr std::uint64_t kLongestKeepalive = 1u << 30;

// Walks nested keys and gives null at the first one missing. The result points into `v`, so it
// lasts only as long as `v` does.
const json::Value* path(const json::Value& v, std::initializer_list<std::string_view> keys) {
  const json::Value* at = &v;
  for (std::string_view key : keys) {
    at = at->find(key);
    if (at == nullptr) return nullptr;
  }
  return at;
}

const std::string* string_at(const json::Value& v, std::initializer_list<std::string_view> keys) {
  const json::Value* at = path(v, keys);
  return at != nullptr && at->is_string() ? &at->as_string() : nullptr;
}

}  // namespace

std::string eventsub_host(std::string_view url) {
  constexpr std::string_view kScheme = "wss://";
  if (!url.starts_with(kScheme)) return {};
  std::string_view rest = url.substr(kScheme.size());
  rest = rest.substr(0, rest.find_first_of("/?"));
  if (rest.starts_with('[')) {
    const std::size_t close = rest.find(']');
    return std::string(close == std::string_view::npos ? rest : rest.substr(0, close + 1));
  }
  return std::string(rest.substr(0, rest.find(':')));
}

// Also records a new id, so asking twice about one message answers true the second time. A message
// without an id is never a repeat.
bool EventSubMessages::repeated(const json::Value& message) {
  const std::string* id = string_at(message, {"metadata", "message_id"});
  if (id == nullptr || id->empty()) return false;
  if (std::ranges::find(recent_ids_, *id) != recent_ids_.end()) return true;
  recent_ids_.push_back(*id);
  if (recent_ids_.size() > kRecentMessageIds) recent_ids_.pop_front();
  return false;
}

EventSubStep EventSubMessages::on_text(std::string_view text) {
  auto parsed = json::parse_json(text);
  // Text that does not parse becomes an empty value, which has no type and so ends as ignored.
  const json::Value message = parsed ? std::move(*parsed) : json::Value();
  if (repeated(message)) return EventSubIgnored{};
  const std::string* type = string_at(message, {"metadata", "message_type"});
  if (type == nullptr) return EventSubIgnored{};

  if (*type == "session_welcome") {
    const json::Value* keepalive = path(message, {"payload", "session", "keepalive_timeout_seconds"});
    // Anything but an unsigned whole number, or no value, falls back to the default.
    keepalive_s_ = keepalive != nullptr && keepalive->kind() == json::Kind::unsigned_int
                       ? std::min(keepalive->as_unsigned(), kLongestKeepalive)
                       : kDefaultKeepaliveSeconds;
    const std::string* id = string_at(message, {"payload", "session", "id"});
    return EventSubWelcome{id != nullptr ? *id : std::string()};
  }
  if (*type == "notification") {
    const std::string* kind = string_at(message, {"payload", "subscription", "type"});
    const json::Value* event = path(message, {"payload", "event"});
    return EventSubNotification{kind != nullptr ? *kind : std::string(),
                                event != nullptr ? *event : json::Value()};
  }
  if (*type == "session_reconnect") {
    // With an empty host_ no reconnect is followed; otherwise a URL of another scheme, whose host
    // is also empty, would match it.
    const std::string* url = string_at(message, {"payload", "session", "reconnect_url"});
    // Only Twitch's own EventSub host: a reconnect elsewhere would carry the session's trust away.
    if (url == nullptr || host_.empty() || eventsub_host(*url) != host_) return EventSubIgnored{};
    return EventSubReconnect{*url};
  }
  if (*type == "revocation") {
    const std::string* status = string_at(message, {"payload", "subscription", "status"});
    return EventSubRevoked{status != nullptr ? *status : std::string("?")};
  }
  return EventSubIgnored{};
}

}  // namespace zt::points
