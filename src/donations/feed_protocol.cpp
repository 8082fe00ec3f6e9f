/*
 * Turns received text frames and clock readings into FeedOutput values and does no I/O itself.
 * on_text picks a branch by the packet prefix and hands the rest of the text to the free
 * functions, which hold no state. An event frame is first read as an alert; only when that gives
 * nothing is it read again to find out whether a donation was lost. before_read works from the
 * times and the interval that the constructor and on_text left behind, so both must be given times
 * of the same clock, and before_read has to be called regularly for pings to go out.
 */
#include "donations/feed_protocol.hpp"

#include <limits>

#include "codec/json/parse.hpp"
#include "codec/json/writer.hpp"
#include "core/utf8.hpp"

namespace zt::donations {
namespace {

// Invalid UTF-8 and bad JSON both end as nullopt; dropped_of_event_packet has its own reader
// because it needs the reason.
std::optional<json::Value> parse(std::string_view text) {
  if (!is_valid_utf8(text)) return std::nullopt;
  auto v = json::parse_json(text);
  if (!v) return std::nullopt;
  return std::move(*v);
}

// A `now` before `since` counts as 0: the negative difference would otherwise become a huge
// unsigned number and look like a long silence.
std::uint64_t elapsed_ms(FeedClock::time_point since, FeedClock::time_point now) {
  if (now <= since) return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now - since).count());
}

}  // namespace

std::string join_frame(std::string_view token) {
  std::string out = "42";
  // The writer appends to `out`, so the packet prefix has to be there first. It also escapes the
  // token: ab"c goes out as "ab\"c".
  json::Writer w(out, json::Form::compact);
  w.begin_array();
  w.string("add-user");
  w.begin_object();
  w.key("token");
  w.string(token);
  w.key("type");
  w.string("minor");
  w.end_object();
  w.end_array();
  return out;
}

std::uint64_t ping_interval_of_open_packet(std::string_view json_text) {
  auto open = parse(json_text);
  if (!open) return FeedProtocol::kDefaultPingIntervalMs;
  const json::Value* interval = open->find("pingInterval");
  // Only a plain non-negative integer counts: 10000.0, -5 and "10000" all give the default.
  if (!interval || interval->kind() != json::Kind::unsigned_int) return FeedProtocol::kDefaultPingIntervalMs;
  // There is a lower bound but no upper one, so before_read must cope with values up to the 64-bit
  // maximum.
  if (interval->as_unsigned() < FeedProtocol::kMinPingIntervalMs) return FeedProtocol::kDefaultPingIntervalMs;
  return interval->as_unsigned();
}

std::optional<DonationAlert> alert_of_event_packet(std::string_view json_text) {
  auto event = parse(json_text);
  if (!event || !event->is_array()) return std::nullopt;
  const json::Array& items = event->as_array();
  if (items.empty() || !items[0].is_string() || items[0].as_string() != "donation") return std::nullopt;
  // A missing argument becomes a null payload. It is a copy because a string payload is replaced
  // by the value parsed out of it.
  json::Value payload = items.size() > 1 ? items[1] : json::Value();
  // The feed sends the alert as a JSON text inside the event more often than as an object.
  if (payload.is_string()) payload = parse(payload.as_string()).value_or(json::Value());
  return parse_donation_alert(payload);
}

namespace {

// The donor named in a frame that does not parse: the text of its first "username" member, with the
// JSON escapes of quotes and backslashes undone; "" when there is none.
std::string username_in_raw(std::string_view text) {
  constexpr std::string_view kKey = "\"username\"";
  std::size_t at = text.find(kKey);
  if (at == std::string_view::npos) {
    // The alert written as a JSON string inside the event: its quotes come escaped.
    constexpr std::string_view kEscapedKey = "\\\"username\\\"";
    // The first search cannot match this form, since a backslash stands before the closing quote
    // of the key.
    at = text.find(kEscapedKey);
    if (at == std::string_view::npos) return {};
    at += kEscapedKey.size();
  } else {
    at += kKey.size();
  }
  while (at < text.size() && (text[at] == ' ' || text[at] == ':' || text[at] == '\\')) ++at;
  // After the key in \"username\":\"Bo\" the loop passes the colon and the backslash and stops at
  // the quote. A value that is not a string, such as null, gives "".
  if (at >= text.size() || text[at] != '"') return {};
  std::string who;
  for (++at; at < text.size() && who.size() < 200; ++at) {
    if (text[at] == '\\' && at + 1 < text.size()) {
      if (text[at + 1] == '"') break;  // the end of an escaped string
      who += text[++at];
      continue;
    }
    if (text[at] == '"') break;
    who += text[at];
  }
  // The text may be the very bytes that failed the UTF-8 check, and the limit of 200 counts bytes,
  // so it can cut a character in half.
  return utf8_lossy(who);
}

}  // namespace

std::optional<DroppedDonation> dropped_of_event_packet(std::string_view json_text) {
  // Parses, or says why not.
  auto read = [](std::string_view text) -> std::expected<json::Value, std::string> {
    if (!is_valid_utf8(text)) return std::unexpected("invalid UTF-8");
    auto v = json::parse_json(text);
    if (!v) return std::unexpected(v.error().to_string());
    return std::move(*v);
  };
  auto unreadable = [](std::string_view raw, std::string error) {
    return DroppedDonation{username_in_raw(raw),
                           Fail("alerts.drop_unreadable", {{"error", std::move(error)}})};
  };
  // The event name is checked on the raw text because a broken frame cannot be parsed to learn it.
  // Blanks and brackets are skipped, so ["donation", passes while ["other", and {"donation":1} do
  // not.
  const std::size_t start = json_text.find_first_not_of(" \t\r\n[");
  if (start == std::string_view::npos || !json_text.substr(start).starts_with("\"donation\""))
    return std::nullopt;
  auto event = read(json_text);
  if (!event) return unreadable(json_text, event.error());
  // The check above also lets through text with no opening bracket, such as a bare "donation"
  // string.
  if (!event->is_array()) return std::nullopt;
  const json::Array& items = event->as_array();
  json::Value payload = items.size() > 1 ? items[1] : json::Value();
  if (payload.is_string()) {
    // The inner text is kept apart from `payload`, which is overwritten below. Its quotes are
    // already unescaped, so username_in_raw finds the donor by the plain key.
    const std::string inner_text = payload.as_string();
    auto inner = read(inner_text);
    if (!inner) return unreadable(inner_text, inner.error());
    payload = std::move(*inner);
  }
  // An event without an argument, or with null, ends here with an empty donor name.
  if (!payload.is_object()) return unreadable({}, "the alert is not an object");
  const json::Value* type = payload.find("alert_type");
  const bool donation = type && ((type->is_string() && type->as_string() == "1") ||
                                 (type->is_number() && type->number_as_double() == 1.0));
  if (!donation) return std::nullopt;
  const json::Value* who = payload.find("username");
  // The payload was readable and is a donation, yet gave no alert: for example the amount is
  // absent or "Infinity".
  return DroppedDonation{who && who->is_string() ? who->as_string() : std::string(),
                         Fail("alerts.drop_no_amount")};
}

FeedProtocol::FeedProtocol(std::string token, FeedClock::time_point connected_at)
    : token_(std::move(token)), last_ping_(connected_at), last_heard_(connected_at) {}

FeedOutput FeedProtocol::before_read(FeedClock::time_point now) {
  FeedOutput out;
  if (elapsed_ms(last_ping_, now) >= ping_interval_ms_) {
    out.send.emplace_back("2");
    // Counted from now, not from when the ping was due: with an interval of 10000, a call 35000 ms
    // after the last ping sends one ping, and the next is due 10000 ms later.
    last_ping_ = now;
  }
  // Three intervals, saturating: an absurd interval from the server means "never silent".
  const std::uint64_t limit = ping_interval_ms_ > std::numeric_limits<std::uint64_t>::max() / 3
                                  ? std::numeric_limits<std::uint64_t>::max()
                                  : ping_interval_ms_ * 3;
  // Exactly three intervals is still not silence. With the saturated limit this can never be true.
  // A ping and the end key may be set in the same output.
  if (elapsed_ms(last_heard_, now) > limit) out.end_key = "alerts.silent";
  return out;
}

FeedOutput FeedProtocol::on_text(std::string_view text, FeedClock::time_point now) {
  // Set before anything is examined, so an empty, unknown or broken frame also proves the server
  // alive.
  last_heard_ = now;
  FeedOutput out;
  // front() below needs at least one character.
  if (text.empty()) return out;
  if (text.front() == '0') {
    ping_interval_ms_ = ping_interval_of_open_packet(text.substr(1));
  } else if (text == "40") {
    // A repeated connect must not send a second join frame or report "online" again.
    if (!joined_) {
      out.send.push_back(join_frame(token_));
      out.online = true;
      joined_ = true;
    }
  } else if (text == "41" || text == "1") {
    out.end_key = "alerts.widget_off";
  } else if (text.starts_with("42")) {
    out.alert = alert_of_event_packet(text.substr(2));
    // Asked only when there is no alert, so `alert` and `dropped` are never both set.
    if (!out.alert) out.dropped = dropped_of_event_packet(text.substr(2));
  }
  return out;
}

}  // namespace zt::donations
