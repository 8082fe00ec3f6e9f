/*
 * Checks the IRC text parsing against literal lines and frames, from the login lines to
 * watch-streak notices. The chat message tests run parse_irc_line first, so they cover the line
 * grammar together with the step that reads its tags. No socket, clock or shared state is
 * involved, so the tests can run in any order.
 */
#include "chat/irc_parse.hpp"

#include <gtest/gtest.h>

namespace zt::chat {
namespace {

ChatMessage privmsg(std::string_view line) {
  auto parsed = parse_irc_line(line);
  EXPECT_TRUE(parsed) << line;
  return parsed ? privmsg_message(*parsed) : ChatMessage{};
}

TEST(IrcParse, LoginLinesAndTheJoinedChannel) {
  const auto lines = irc_login_lines("  #MyChannel ", 123456);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "CAP REQ :twitch.tv/tags twitch.tv/commands");
  EXPECT_EQ(lines[1].size(), 15u);
  for (char c : lines[1].substr(5)) EXPECT_TRUE(c >= 'A' && c <= 'Z');
  // 123456 mod 80000 is 43456, and adding 10000 gives 53456.
  EXPECT_EQ(lines[2], "NICK justinfan53456");
  EXPECT_EQ(lines[3], "JOIN #mychannel");
  EXPECT_EQ(irc_channel_name("##x"), "x");
  EXPECT_EQ(irc_channel_name(" КАНАЛ "), "канал");
  // 79999 is the largest remainder and 80000 wraps to 0, so the number keeps five digits.
  EXPECT_EQ(irc_login_lines("c", 79999)[2], "NICK justinfan89999");
  EXPECT_EQ(irc_login_lines("c", 80000)[2], "NICK justinfan10000");
}

TEST(IrcParse, FramesPingsAndTheEndOfASession) {
  const auto actions = irc_frame_actions(
      "PING :tmi.twitch.tv\r\nPING\r\n:tmi.twitch.tv 366 justinfan1 #chan :End of /NAMES list\r\n\r\n");
  ASSERT_EQ(actions.size(), 3u);
  EXPECT_EQ(actions[0], IrcAction(SendPong{"PONG :tmi.twitch.tv"}));
  EXPECT_EQ(actions[1], IrcAction(SendPong{"PONG"}));
  // Numeric 366, the end of the names list, is what reports the channel as online; the empty piece
  // after it adds no action.
  EXPECT_EQ(actions[2], IrcAction(IrcEvent(IrcStatus{"online", ""})));

  const auto reconnect = irc_frame_actions(":tmi.twitch.tv RECONNECT\r\n:a!a@a PRIVMSG #c :after");
  ASSERT_EQ(reconnect.size(), 1u);
  EXPECT_EQ(reconnect[0], IrcAction(Reconnect{}));

  // Lines that do not parse are skipped.
  EXPECT_TRUE(irc_frame_actions("@tags-without-a-space\r\n:prefix-without-a-space\r\nNOTICE x").empty());
  EXPECT_EQ(split_frame_lines("a\r\n\r\nb\r\nc\r\n"), (std::vector<std::string_view>{"a", "b", "c"}));
}

TEST(IrcParse, APrivmsgFillsTheChatMessage) {
  const ChatMessage m = privmsg(
      "@badge-info=subscriber/14;badges=subscriber/12,vip/1;display-name=;id=abc;mod=0;user-id=42 "
      ":someone!someone@someone.tmi.twitch.tv PRIVMSG #chan :hello");
  // The empty display-name falls back to the login, which is the prefix up to '!'. The 14 months
  // come from badge-info, not from the 12 in badges.
  EXPECT_EQ(m.login, "someone");
  EXPECT_EQ(m.name, "someone");
  EXPECT_EQ(m.id, "abc");
  EXPECT_EQ(m.user_id, "42");
  EXPECT_EQ(m.sub_months, 14u);
  EXPECT_TRUE(m.subscriber);
  EXPECT_TRUE(m.vip);
  EXPECT_FALSE(m.moderator);
  EXPECT_FALSE(m.broadcaster);
  EXPECT_EQ(m.text, "hello");
  EXPECT_EQ(m.follow, FollowState(Unknown{}));

  struct Case {
    std::string tags;
    std::uint32_t months;
    bool subscriber, moderator, vip, broadcaster;
  };
  // Months and flags are read separately: badge-info=subscriber/+5 gives 5 months without the
  // subscriber flag, while 4294967296 is one past 32 bits and gives 0 months beside subscriber=1.
  // An empty vip= still counts as vip, and vipx does not match vip.
  const Case cases[] = {
      {"badge-info=founder/3;badges=founder/0", 3, true, false, false, false},
      {"badge-info=subscriber/x;badges=", 0, false, false, false, false},
      {"badge-info=subscriber/+5", 5, false, false, false, false},
      {"badge-info=subscriber/4294967296;subscriber=1", 0, true, false, false, false},
      {"badges=moderator/1,broadcaster/1", 0, false, true, false, true},
      {"mod=1;vip=", 0, false, true, true, false},
      {"badges=vipx/1,moderators/1", 0, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tags);
    const ChatMessage each = privmsg("@" + c.tags + " :u!u@u PRIVMSG #c :x");
    EXPECT_EQ(each.sub_months, c.months);
    EXPECT_EQ(each.subscriber, c.subscriber);
    EXPECT_EQ(each.moderator, c.moderator);
    EXPECT_EQ(each.vip, c.vip);
    EXPECT_EQ(each.broadcaster, c.broadcaster);
  }
  EXPECT_EQ(privmsg("PRIVMSG #c :no prefix").login, "");
  EXPECT_EQ(privmsg(":u PRIVMSG #c").text, "");
}

TEST(IrcParse, TagValuesAreUnescaped) {
  EXPECT_EQ(unescape_tag_value("a\\sb\\:c\\\\"), "a b;c\\");
  EXPECT_EQ(unescape_tag_value("end\\"), "end");
  EXPECT_EQ(unescape_tag_value("\\n\\r\\x"), "\n\rx");
  // A repeated tag keeps its last value, a tag without '=' is left out, and a value may itself
  // contain '='.
  auto line = parse_irc_line("@a=1;b;a=2;c=x=y :p CMD rest of it");
  ASSERT_TRUE(line);
  EXPECT_EQ(line->tags.at("a"), "2");
  EXPECT_FALSE(line->tags.contains("b"));
  EXPECT_EQ(line->tags.at("c"), "x=y");
  EXPECT_EQ(line->command, "CMD");
  EXPECT_EQ(line->params, "rest of it");
}

TEST(IrcParse, EmotesActionsAndTheText) {
  struct Case {
    std::string text;
    std::string emotes;
    std::string read;
  };
  // Positions count scalars, not bytes: the six letters of привет and a space put Kappa at 7-11.
  // An end past the text is cut to it, and the reversed 7-3 removes nothing, though the spaces
  // still collapse. In the "ab" case 0-4294967296 does not fit 32 bits and is skipped, while +0-+0
  // reads as 0-0 and removes the a.
  const Case cases[] = {
      {"Kappa hi Kappa", "25:0-4,9-13", "hi"},
      {"Kappa hi Kappa", "25:0-99", ""},
      {"Kappa  hi  Kappa", "25:7-3", "Kappa hi Kappa"},
      {"привет Kappa", "25:7-11", "привет"},
      {"a Kappa b LUL", "25:2-6/425618:10-12", "a b"},
      {"ab", "25:99-100,x-1,0-4294967296,+0-+0", "b"},
      {"  spaced  out ", "", "  spaced  out "},
      {"noemote", "25", "noemote"},
      {"\x01"
       "ACTION waves\x01",
       "", "waves"},
      {"\x01"
       "ACTION waves",
       "",
       "\x01"
       "ACTION waves"},
      {"\x01"
       "ACTION \x01",
       "", ""},
      {"\x01"
       "ACTION ",
       "",
       "\x01"
       "ACTION "},
  };
  // The ACTION form is unwrapped only when its closing \x01 is there; without it the text stays as
  // sent, control character included.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " / " + c.emotes);
    EXPECT_EQ(privmsg_text("#chan :" + c.text, c.emotes), c.read);
  }
  EXPECT_EQ(privmsg_text("#chan no colon", ""), "");
  EXPECT_EQ(privmsg_text("#chan :a :b", ""), "a :b");
}

TEST(IrcParse, WatchStreakNotices) {
  auto streak = [](std::string tags) {
    auto line = parse_irc_line("@" + tags + " :tmi.twitch.tv USERNOTICE #c :msg");
    return line ? watch_streak(*line) : std::nullopt;
  };
  EXPECT_EQ(streak("msg-id=viewermilestone;msg-param-category=watch-streak;msg-param-value=5;user-id=7;"
                   "display-name=Ann"),
            (WatchStreak{"7", "Ann", 5}));
  // Missing user-id and display-name tags leave empty strings; the streak itself is still
  // returned.
  EXPECT_EQ(streak("msg-id=viewermilestone;msg-param-category=watch-streak;msg-param-value=5"),
            (WatchStreak{"", "", 5}));
  EXPECT_FALSE(streak("msg-id=viewermilestone;msg-param-category=watch-streak;msg-param-value=five"));
  EXPECT_FALSE(streak("msg-id=viewermilestone;msg-param-category=watch-streak;msg-param-value=4294967296"));
  EXPECT_FALSE(streak("msg-id=viewermilestone;msg-param-category=other;msg-param-value=5"));
  EXPECT_FALSE(streak("msg-id=sub;msg-param-category=watch-streak;msg-param-value=5"));
}

TEST(IrcParse, AHugeFrameIsHandledWithoutTrouble) {
  // The emote range ends at the largest 32-bit value, far past the 1,048,576 characters of text;
  // one message with an empty text must still come out.
  const std::string text(1u << 20, 'x');
  const auto actions = irc_frame_actions("@emotes=1:0-4294967295 :u!u@u PRIVMSG #c :" + text);
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(std::get<ChatMessage>(std::get<IrcEvent>(actions[0])).text, "");
}

}  // namespace
}  // namespace zt::chat
