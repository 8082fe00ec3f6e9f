// One chat message, whichever road brought it: the maker's relay (from Twitch's EventSub
// `channel.chat.message` event) or anonymous IRC. Routing, reading aloud and song requests look only
// at this record, so both roads look alike to them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "codec/json/value.hpp"

namespace zt::chat {

// What the road knows about the chatter following the channel.
struct Unknown {
  friend bool operator==(const Unknown&, const Unknown&) = default;
};
struct NotFollowing {
  friend bool operator==(const NotFollowing&, const NotFollowing&) = default;
};
struct Following {
  std::int64_t days = 0;
  friend bool operator==(const Following&, const Following&) = default;
};
using FollowState = std::variant<Unknown, NotFollowing, Following>;

struct ChatMessage {
  FollowState follow{};
  std::string id{};
  std::string user_id{};
  std::string login{};
  // The display name; the login when the road gave none.
  std::string name{};
  std::string text{};
  // The channel-points reward the message came with; "" when none.
  std::string reward_id{};
  // The greatest month count of the subscriber and founder badges; 0 when none.
  std::uint32_t sub_months = 0;
  bool broadcaster = false;
  bool moderator = false;
  bool vip = false;
  bool subscriber = false;
  friend bool operator==(const ChatMessage&, const ChatMessage&) = default;
};

// Whole days from the date at the start of a text ("2024-01-31T...") to today, or nothing when the
// date does not read.
using DaysSinceDate = std::function<std::optional<std::int64_t>(std::string_view date)>;

// The record of one relayed `channel.chat.message` event; nothing when it has no usable message id.
// Pure: no lock, no I/O.
[[nodiscard]] std::optional<ChatMessage> build_chat_message(const json::Value& event,
                                                            const DaysSinceDate& days_since_date);

// An unsigned 32-bit decimal number with one optional leading '+', digits only, no overflow.
[[nodiscard]] std::optional<std::uint32_t> parse_u32_plus(std::string_view text);

// The text split at Unicode white space, the non-empty pieces joined with single blanks.
[[nodiscard]] std::string collapse_white_space(std::string_view text);

}  // namespace zt::chat
