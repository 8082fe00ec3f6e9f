/*
 * Turns a JSON chat event into a ChatMessage and supplies the number and white-space helpers for
 * it. build_chat_message reads members through two lenient lookups, so a missing or wrongly typed
 * field becomes an empty value; only a non-object event or an empty message id rejects the whole
 * message.
 */
#include "chat/message.hpp"

#include <unicode/uchar.h>

#include <algorithm>

#include "core/unicode_text.hpp"

namespace zt::chat {

namespace {

std::string_view string_member(const json::Value& object, std::string_view key) {
  const json::Value* found = object.find(key);
  return found && found->is_string() ? std::string_view(found->as_string()) : std::string_view();
}

const json::Array& array_member(const json::Value& object, std::string_view key) {
  // Static, because the function returns a reference that has to outlive the call.
  static const json::Array empty;
  const json::Value* found = object.find(key);
  return found && found->is_array() ? found->as_array() : empty;
}

}  // namespace

// Accepts one leading '+', then digits only; a lone "+" or an empty text gives nothing.
std::optional<std::uint32_t> parse_u32_plus(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so value is at most 4294967295 before the next multiplication and
    // the 64-bit sum cannot overflow, however long the text.
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

std::string collapse_white_space(std::string_view text) {
  std::string out;
  std::size_t at = 0;
  // npos means that no piece is open, which is how runs of white space and the ends of the text
  // add nothing: "  a  b " becomes "a b".
  std::size_t piece_start = std::string_view::npos;
  auto flush = [&](std::size_t end) {
    if (piece_start == std::string_view::npos) return;
    if (!out.empty()) out += ' ';
    out.append(text.substr(piece_start, end - piece_start));
    piece_start = std::string_view::npos;
  };
  while (at < text.size()) {
    // Kept because next_scalar moves at past the character, and a piece must end before the white
    // space.
    const std::size_t start = at;
    const char32_t c = next_scalar(text, at);
    if (u_isUWhiteSpace(static_cast<UChar32>(c))) {
      flush(start);
    } else if (piece_start == std::string_view::npos) {
      piece_start = start;
    }
  }
  flush(text.size());
  return out;
}

std::optional<ChatMessage> build_chat_message(const json::Value& event,
                                              const DaysSinceDate& days_since_date) {
  if (!event.is_object()) return std::nullopt;
  ChatMessage message;
  message.id = std::string(string_member(event, "message_id"));
  if (message.id.empty()) return std::nullopt;

  for (const json::Value& badge : array_member(event, "badges")) {
    const std::string_view set = string_member(badge, "set_id");
    if (set == "subscriber" || set == "founder") {
      message.subscriber = true;
      if (auto months = parse_u32_plus(string_member(badge, "info"))) {
        // With both a subscriber and a founder badge, the larger month count wins whatever their
        // order.
        message.sub_months = std::max(message.sub_months, *months);
      }
    }
    if (set == "broadcaster") message.broadcaster = true;
    if (set == "moderator" || set == "lead_moderator") message.moderator = true;
    if (set == "vip") message.vip = true;
  }

  message.login = std::string(string_member(event, "chatter_user_login"));
  message.name = std::string(string_member(event, "chatter_user_name"));
  if (message.name.empty()) message.name = message.login;
  message.user_id = std::string(string_member(event, "chatter_user_id"));

  // Stays unknown unless followed_at says more: null means not following, and a string counts as
  // following only if the callback can turn it into days.
  message.follow = Unknown{};
  if (const json::Value* zav = event.find("_zav"); zav && zav->is_object()) {
    if (const json::Value* followed = zav->find("followed_at")) {
      if (followed->is_null()) {
        message.follow = NotFollowing{};
      } else if (followed->is_string() && days_since_date) {
        if (auto days = days_since_date(followed->as_string())) message.follow = Following{*days};
      }
    }
  }

  static const json::Value no_message = json::Value::object();
  const json::Value* body = event.find("message");
  if (body == nullptr || !body->is_object()) body = &no_message;
  const json::Array& fragments = array_member(*body, "fragments");
  auto kind_of = [](const json::Value& fragment) {
    std::string_view kind = string_member(fragment, "kind");
    const json::Value* k = fragment.find("kind");
    // "type" is read only when "kind" is missing or not a string; an empty "kind" string is kept
    // as it is.
    if (k == nullptr || !k->is_string()) kind = string_member(fragment, "type");
    return kind;
  };
  const bool has_emote =
      std::ranges::any_of(fragments, [&](const json::Value& f) { return kind_of(f) == "emote"; });
  // Without emotes the body's text is taken unchanged, spacing included. With them the other
  // fragments are joined, and the gaps the emotes leave are collapsed: "hi ", an emote and "
  // there" give "hi there".
  if (!has_emote) {
    message.text = std::string(string_member(*body, "text"));
  } else {
    std::string joined;
    for (const json::Value& fragment : fragments) {
      if (kind_of(fragment) != "emote") joined += string_member(fragment, "text");
    }
    message.text = collapse_white_space(joined);
  }

  message.reward_id = std::string(string_member(event, "channel_points_custom_reward_id"));
  return message;
}

}  // namespace zt::chat
