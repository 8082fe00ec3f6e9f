// Twitch chat's IRC lines, read as text: the line grammar, IRCv3 tags, badge lists, the chat
// message of a PRIVMSG, and watch-streak notices. Pure functions over a frame's text; the session
// (irc_session.hpp) owns the socket.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "chat/message.hpp"

namespace zt::chat {

struct IrcLine {
  std::map<std::string, std::string, std::less<>> tags;
  std::string prefix;
  std::string command;
  std::string params;
};

// Tags, prefix, command, parameters; nothing for a tag part or a prefix with no space after it.
[[nodiscard]] std::optional<IrcLine> parse_irc_line(std::string_view line);
// IRCv3 message-tags unescaping: \\ \n \r \s \: and any other escaped character as itself; a
// backslash at the end is dropped.
[[nodiscard]] std::string unescape_tag_value(std::string_view value);
// True when one of the list's "name/version" items has exactly this name.
[[nodiscard]] bool badge_list_contains(std::string_view list, std::string_view badge);
// The frame's lines: split at CR LF, empty pieces skipped.
[[nodiscard]] std::vector<std::string_view> split_frame_lines(std::string_view frame);

// The text of a PRIVMSG: after the first " :", the ACTION form unwrapped, the emotes' characters
// removed (by scalar positions) and the white space collapsed when the emotes tag is not empty.
[[nodiscard]] std::string privmsg_text(std::string_view params, std::string_view emotes);
[[nodiscard]] ChatMessage privmsg_message(const IrcLine& line);

// What a session hands its sink.
struct IrcStatus {
  std::string state;
  std::string detail;
  friend bool operator==(const IrcStatus&, const IrcStatus&) = default;
};
struct WatchStreak {
  std::string user_id;
  std::string name;
  std::uint32_t count = 0;
  friend bool operator==(const WatchStreak&, const WatchStreak&) = default;
};
using IrcEvent = std::variant<IrcStatus, ChatMessage, WatchStreak>;

// A watch-streak USERNOTICE's streak; nothing for any other notice.
[[nodiscard]] std::optional<WatchStreak> watch_streak(const IrcLine& line);

// What one received frame asks of the session, in order: events for the sink, a PONG to send, or
// the end ("irc.reconnect"), after which nothing of the frame is taken.
struct SendPong {
  std::string text;
  friend bool operator==(const SendPong&, const SendPong&) = default;
};
struct Reconnect {
  friend bool operator==(const Reconnect&, const Reconnect&) = default;
};
using IrcAction = std::variant<IrcEvent, SendPong, Reconnect>;
[[nodiscard]] std::vector<IrcAction> irc_frame_actions(std::string_view frame);

// The four login lines: CAP, PASS, NICK justinfan<(pid mod 80000) + 10000>, JOIN #<channel>.
[[nodiscard]] std::vector<std::string> irc_login_lines(std::string_view channel, std::int64_t pid);
// The channel as joined: white space trimmed, every leading '#' removed, lower-cased.
[[nodiscard]] std::string irc_channel_name(std::string_view channel);

}  // namespace zt::chat
