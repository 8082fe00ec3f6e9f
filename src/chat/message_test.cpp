/*
 * Feeds relayed events through build_chat_message as JSON text and checks the record that comes
 * out. The local build helper parses the text and passes a stub for the follow date, so no test
 * depends on today's date. One test reads a full event, one walks through edge cases of ids,
 * badges and follow dates, and one covers text with emote fragments.
 */
#include "chat/message.hpp"

#include <gtest/gtest.h>

#include "codec/json/parse.hpp"

namespace zt::chat {
namespace {

json::Value parse(std::string_view text) {
  auto parsed = json::parse_json(text);
  EXPECT_TRUE(parsed) << text;
  // A failed parse is reported above; the default value then lets the test go on without reading a
  // missing result.
  return parsed ? *parsed : json::Value();
}

// Follow dates as the relay gives them: days to 2024-02-10.
std::optional<std::int64_t> days_to_feb_10(std::string_view date) {
  // From January 31 to February 10 is 10 days. Other dates do not read, which stands for a
  // malformed follow date.
  if (date.starts_with("2024-01-31")) return 10;
  return std::nullopt;
}

std::optional<ChatMessage> build(std::string_view event) {
  return build_chat_message(parse(event), days_to_feb_10);
}

TEST(BuildChatMessage, ReadsTheRelayedEvent) {
  auto message = build(R"({"message_id": "m1", "chatter_user_id": "42", "chatter_user_login": "viewer",
      "chatter_user_name": "", "message": {"text": "  hi  there ", "fragments": [{"type": "text", "text": "  hi  there "}]},
      "badges": [{"set_id": "subscriber", "info": "14"}, {"set_id": "founder", "info": "3"},
                 {"set_id": "lead_moderator", "info": "1"}, {"set_id": "VIP", "info": "1"}],
      "_zav": {"followed_at": "2024-01-31T23:59:59Z"}, "channel_points_custom_reward_id": null})");
  ASSERT_TRUE(message);
  EXPECT_EQ(message->id, "m1");
  EXPECT_EQ(message->user_id, "42");
  EXPECT_EQ(message->name, "viewer");
  // With text fragments only, the message text keeps its blanks as they came.
  EXPECT_EQ(message->text, "  hi  there ");
  // Two badges carry months, 14 and 3, and the greater one counts.
  EXPECT_EQ(message->sub_months, 14u);
  EXPECT_TRUE(message->subscriber);
  EXPECT_TRUE(message->moderator);
  EXPECT_FALSE(message->vip);  // set ids are compared with their case
  EXPECT_FALSE(message->broadcaster);
  EXPECT_EQ(message->follow, FollowState(Following{10}));
  EXPECT_EQ(message->reward_id, "");
}

TEST(BuildChatMessage, EdgeCasesOfTheEvent) {
  // An empty, missing or numeric id gives no record, and neither does an event that is not an
  // object.
  EXPECT_FALSE(build(R"({"message_id": "", "chatter_user_login": "x"})"));
  EXPECT_FALSE(build(R"({"chatter_user_login": "x"})"));
  EXPECT_FALSE(build(R"({"message_id": 5})"));
  EXPECT_FALSE(build(R"(["message_id"])"));

  struct Badge {
    std::string info;
    std::uint32_t months;
  };
  // 4294967295 is the greatest 32-bit value. One more overflows and gives 0 months, yet the
  // chatter stays a subscriber, because the badge alone decides that.
  for (const Badge& b : {Badge{"+7", 7}, Badge{"-2", 0}, Badge{"", 0}, Badge{"4294967296", 0},
                         Badge{"4294967295", 4294967295u}}) {
    auto message =
        build(R"({"message_id": "m", "badges": [{"set_id": "subscriber", "info": ")" + b.info + R"("}]})");
    ASSERT_TRUE(message);
    EXPECT_TRUE(message->subscriber) << b.info;
    EXPECT_EQ(message->sub_months, b.months) << b.info;
  }

  struct Follow {
    std::string zav;
    FollowState state;
  };
  // Only an explicit null means not following. A missing member, a number or an unreadable date
  // leaves the state unknown.
  for (const Follow& f :
       {Follow{R"(, "_zav": {"followed_at": null})", NotFollowing{}}, Follow{R"(, "_zav": {})", Unknown{}},
        Follow{"", Unknown{}}, Follow{R"(, "_zav": {"followed_at": "not a date"})", Unknown{}},
        Follow{R"(, "_zav": {"followed_at": 5})", Unknown{}}}) {
    auto message = build(R"({"message_id": "m")" + f.zav + "}");
    ASSERT_TRUE(message);
    EXPECT_EQ(message->follow, f.state) << f.zav;
  }
}

TEST(BuildChatMessage, EmoteFragmentsAreDroppedAndTheBlanksCollapsed) {
  // "hi " and "  there" remain once the emotes are gone. The number 5 as text adds nothing, and a
  // `kind` that is not a text does not hide the emote `type`.
  auto message = build(R"({"message_id": "m", "message": {"text": "hi Kappa   there",
      "fragments": [{"type": "text", "text": "hi "}, {"type": "emote", "text": "Kappa"},
                    {"kind": "text", "text": "  there"}, {"text": 5}, {"kind": 3, "type": "emote", "text": "LUL"}]}})");
  ASSERT_TRUE(message);
  EXPECT_EQ(message->text, "hi there");
  // A fragment with neither `type` nor `kind` counts as text, and the no-break space with the
  // blank after it shrinks to one blank.
  auto untyped = build(
      R"({"message_id": "m", "message": {"fragments": [{"text": "a\u00a0 b"}, {"type": "emote", "text": "x"}]}})");
  ASSERT_TRUE(untyped);
  EXPECT_EQ(untyped->text, "a b");
}

}  // namespace
}  // namespace zt::chat
