/*
 * Turns frames of Twitch chat, which speaks IRC, into actions for the connection, and builds the
 * lines that log in. A frame is split into lines; a ping is answered from its raw text, and other
 * lines are parsed into tags, prefix, command and parameters before the command decides what comes
 * out. Chat messages and watch streaks are then read from the parsed tags. No state is kept
 * between calls, so a frame must hold whole lines. Lines that cannot be parsed are skipped.
 */
#include "chat/irc_parse.hpp"

#include "core/unicode_text.hpp"
#include "core/utf8.hpp"

namespace zt::chat {

// Tag values cannot hold a raw space or ";", as those separate tags, so they arrive escaped:
// `a\sb\:c` becomes "a b;c". An unknown escape keeps its letter and drops the backslash.
std::string unescape_tag_value(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\') {
      out += value[i];
      continue;
    }
    // Steps to the escaped character; a lone backslash at the end is dropped.
    if (++i == value.size()) break;
    switch (value[i]) {
      case '\\': out += '\\'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 's': out += ' '; break;
      case ':': out += ';'; break;
      default: out += value[i]; break;
    }
  }
  return out;
}

// The parts are cut from the front in their fixed order. "@id=1 :bob!b@h PRIVMSG #ch :hi" gives
// the tag id=1, the prefix "bob!b@h", the command "PRIVMSG" and the parameters "#ch :hi", colon
// included. Tags or a prefix with no space after them make the line unreadable; an empty line
// gives an empty command.
std::optional<IrcLine> parse_irc_line(std::string_view line) {
  IrcLine parsed;
  if (!line.empty() && line.front() == '@') {
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    std::string_view tags = line.substr(1, space - 1);
    line.remove_prefix(space + 1);
    while (true) {
      const std::size_t end = tags.find(';');
      const std::string_view item = tags.substr(0, end);
      // Only the first "=" splits, so a value may contain more; an item without one is skipped.
      // Unescaping comes after the split, or an escaped ";" would cut a value in two. The last of
      // two equal keys wins.
      if (const std::size_t eq = item.find('='); eq != std::string_view::npos) {
        parsed.tags.insert_or_assign(std::string(item.substr(0, eq)),
                                     unescape_tag_value(item.substr(eq + 1)));
      }
      if (end == std::string_view::npos) break;
      tags.remove_prefix(end + 1);
    }
  }
  if (!line.empty() && line.front() == ':') {
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    parsed.prefix = std::string(line.substr(1, space - 1));
    line.remove_prefix(space + 1);
  }
  const std::size_t space = line.find(' ');
  parsed.command = std::string(line.substr(0, space));
  if (space != std::string_view::npos) parsed.params = std::string(line.substr(space + 1));
  return parsed;
}

// Compares the whole name before the slash, so "subscriber/12" matches "subscriber" but not "sub".
bool badge_list_contains(std::string_view list, std::string_view badge) {
  while (true) {
    const std::size_t comma = list.find(',');
    const std::string_view item = list.substr(0, comma);
    if (item.substr(0, item.find('/')) == badge) return true;
    if (comma == std::string_view::npos) return false;
    list.remove_prefix(comma + 1);
  }
}

// The returned views point into `frame`, which must outlive them. Empty lines are left out, and a
// last piece without a line end still counts.
std::vector<std::string_view> split_frame_lines(std::string_view frame) {
  std::vector<std::string_view> lines;
  while (!frame.empty()) {
    const std::size_t end = frame.find("\r\n");
    if (std::string_view piece = frame.substr(0, end); !piece.empty()) lines.push_back(piece);
    if (end == std::string_view::npos) break;
    frame.remove_prefix(end + 2);
  }
  return lines;
}

namespace {

// A missing tag and an empty one look the same here. The view points into `line`, so it must not
// outlive it.
std::string_view tag(const IrcLine& line, std::string_view name) {
  auto found = line.tags.find(name);
  return found == line.tags.end() ? std::string_view() : std::string_view(found->second);
}

// The scalar positions that the emote ranges mark, over a text of `length` scalars.
std::vector<bool> emote_marks(std::string_view emotes, std::size_t length) {
  // The list looks like "25:0-4,12-16/1902:6-10": emotes separated by "/", ranges by ",". The
  // emote ids are not needed, and a range that cannot be read is skipped.
  std::vector<bool> marked(length, false);
  while (true) {
    const std::size_t slash = emotes.find('/');
    const std::string_view entry = emotes.substr(0, slash);
    if (const std::size_t colon = entry.find(':'); colon != std::string_view::npos) {
      std::string_view ranges = entry.substr(colon + 1);
      while (true) {
        const std::size_t comma = ranges.find(',');
        const std::string_view range = ranges.substr(0, comma);
        const std::size_t dash = range.find('-');
        if (dash != std::string_view::npos) {
          auto start = parse_u32_plus(range.substr(0, dash));
          auto end = parse_u32_plus(range.substr(dash + 1));
          // A range starting past the text is ignored and one that runs over is cut: with 10
          // scalars, 8-20 marks 8 and 9. The start check also ensures `length` is not 0, so
          // `length - 1` cannot wrap.
          if (start && end && *start <= *end && *start < length) {
            const std::size_t last = std::min<std::size_t>(*end, length - 1);
            for (std::size_t i = *start; i <= last; ++i) marked[i] = true;
          }
        }
        if (comma == std::string_view::npos) break;
        ranges.remove_prefix(comma + 1);
      }
    }
    if (slash == std::string_view::npos) break;
    emotes.remove_prefix(slash + 1);
  }
  return marked;
}

}  // namespace

// Takes the text after the first " :", unwraps a "/me" message and removes the emotes. Parameters
// without " :" give an empty text. White space is collapsed only when there were emotes to remove.
std::string privmsg_text(std::string_view params, std::string_view emotes) {
  const std::size_t colon = params.find(" :");
  std::string_view text = colon == std::string_view::npos ? std::string_view() : params.substr(colon + 2);
  // Two literals, because "A" and "C" are hex digits and would be read as part of the \x01 escape.
  constexpr std::string_view kAction =
      "\x01"
      "ACTION ";
  // The marker is 8 bytes, so the text must be longer for the closing \x01 to be a separate byte.
  // "\x01ACTION waves\x01" has 14 bytes and leaves the 5 of "waves".
  if (text.size() > kAction.size() && text.starts_with(kAction) && text.back() == '\x01') {
    text = text.substr(kAction.size(), text.size() - kAction.size() - 1);
  }
  if (emotes.empty()) return std::string(text);
  // Emote positions count scalars, not bytes, and start after the action marker, so this must
  // follow the unwrapping. In "hi Kappa there" the range 3-7 removes "Kappa" and leaves two
  // spaces, which the collapse takes care of.
  const std::vector<bool> marked = emote_marks(emotes, scalar_count(text));
  std::string kept;
  std::size_t at = 0;
  for (std::size_t index = 0; at < text.size(); ++index) {
    const std::size_t start = at;
    (void)next_scalar(text, at);
    if (index >= marked.size() || !marked[index]) kept.append(text.substr(start, at - start));
  }
  return collapse_white_space(kept);
}

ChatMessage privmsg_message(const IrcLine& line) {
  ChatMessage message;
  message.follow = Unknown{};
  message.id = std::string(tag(line, "id"));
  message.user_id = std::string(tag(line, "user-id"));
  // "bob!bob@host" gives "bob"; a prefix without "!" is used whole.
  message.login = line.prefix.substr(0, line.prefix.find('!'));
  message.name = std::string(tag(line, "display-name"));
  if (message.name.empty()) message.name = message.login;
  message.text = privmsg_text(line.params, tag(line, "emotes"));
  message.reward_id = std::string(tag(line, "custom-reward-id"));

  // The months come from "badge-info", not "badges". The first "subscriber/" or "founder/" entry
  // decides: "subscriber/14" gives 14, an unreadable number 0.
  std::string_view info = tag(line, "badge-info");
  while (!info.empty()) {
    const std::size_t comma = info.find(',');
    const std::string_view item = info.substr(0, comma);
    std::string_view rest;
    if (item.starts_with("subscriber/"))
      rest = item.substr(11);
    else if (item.starts_with("founder/"))
      rest = item.substr(8);
    if (item.starts_with("subscriber/") || item.starts_with("founder/")) {
      message.sub_months = parse_u32_plus(rest).value_or(0);
      break;
    }
    if (comma == std::string_view::npos) break;
    info.remove_prefix(comma + 1);
  }
  const std::string_view badges = tag(line, "badges");
  message.broadcaster = badge_list_contains(badges, "broadcaster");
  message.moderator = tag(line, "mod") == "1" || badge_list_contains(badges, "moderator");
  // The mere presence of the "vip" tag is enough, whatever its value.
  message.vip = badge_list_contains(badges, "vip") || line.tags.contains("vip");
  // Founders carry their own badge in place of the subscriber one, so it counts as well.
  message.subscriber = tag(line, "subscriber") == "1" || badge_list_contains(badges, "subscriber") ||
                       badge_list_contains(badges, "founder");
  return message;
}

// Other notices and other milestones give nothing, and so does a streak whose count cannot be
// read.
std::optional<WatchStreak> watch_streak(const IrcLine& line) {
  if (tag(line, "msg-id") != "viewermilestone" || tag(line, "msg-param-category") != "watch-streak") {
    return std::nullopt;
  }
  auto count = parse_u32_plus(tag(line, "msg-param-value"));
  if (!count) return std::nullopt;
  return WatchStreak{std::string(tag(line, "user-id")), std::string(tag(line, "display-name")), *count};
}

std::vector<IrcAction> irc_frame_actions(std::string_view frame) {
  std::vector<IrcAction> actions;
  for (std::string_view text : split_frame_lines(frame)) {
    // Checked before parsing so the rest of the line goes back unchanged: "PING :abc" is answered
    // "PONG :abc".
    if (text.starts_with("PING")) {
      actions.emplace_back(SendPong{"PONG" + std::string(text.substr(4))});
      continue;
    }
    auto line = parse_irc_line(text);
    if (!line) continue;
    // 366 ends the list of names that follows a join, so the channel has been joined by then.
    if (line->command == "366") {
      actions.emplace_back(IrcEvent(IrcStatus{"online", ""}));
    } else if (line->command == "PRIVMSG") {
      actions.emplace_back(IrcEvent(privmsg_message(*line)));
    } else if (line->command == "RECONNECT") {
      actions.emplace_back(Reconnect{});
      // The rest of the frame is dropped, since the connection is to be replaced; actions already
      // collected are still returned.
      break;
    } else if (line->command == "USERNOTICE") {
      if (auto streak = watch_streak(*line)) actions.emplace_back(IrcEvent(std::move(*streak)));
    }
  }
  return actions;
}

// Trimming comes first so that a "#" after spaces is found: " ##Bob " becomes "bob".
std::string irc_channel_name(std::string_view channel) {
  std::string_view trimmed = trim_unicode_white_space(channel);
  while (!trimmed.empty() && trimmed.front() == '#') trimmed.remove_prefix(1);
  return to_lower_full(trimmed);
}

namespace {

// Anonymous logins take any password; this one is built from its letters so that no text that looks
// like a secret sits in the program.
std::string anonymous_password() {
  std::string password;
  // The remainder keeps each character within A to Z, and the result is the same on every call.
  for (int i = 0; i < 10; ++i) password += static_cast<char>('A' + (i * 7 + 3) % 26);
  return password;
}

}  // namespace

std::vector<std::string> irc_login_lines(std::string_view channel, std::int64_t pid) {
  // Gives a number from 10000 to 89999, always five digits. The second remainder handles a
  // negative `pid`: -1 becomes 79999 and then 89999.
  const std::int64_t nick = (pid % 80000 + 80000) % 80000 + 10000;
  // The order matters: capabilities are requested before the join so that messages carry their
  // tags, and the login precedes the join. The lines have no line ends.
  return {"CAP REQ :twitch.tv/tags twitch.tv/commands", "PASS " + anonymous_password(),
          "NICK justinfan" + std::to_string(nick), "JOIN #" + irc_channel_name(channel)};
}

}  // namespace zt::chat
