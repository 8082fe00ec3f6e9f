// Fuzzes the chat's IRC reading: a received frame cut into lines, each line's grammar and tags, the
// chat message and watch streak of each, and the actions the whole frame asks of the session.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

#include "chat/irc_parse.hpp"
#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view frame(reinterpret_cast<const char*>(data), size);
  using namespace zt::chat;

  for (std::string_view line : split_frame_lines(frame)) {
    FUZZ_REQUIRE(!line.empty());
    FUZZ_REQUIRE(line.find("\r\n") == std::string_view::npos);
    auto parsed = parse_irc_line(line);
    if (!parsed) continue;
    for (const auto& [name, value] : parsed->tags) {
      (void)unescape_tag_value(value);
      (void)badge_list_contains(value, "broadcaster");
    }
    if (parsed->command == "PRIVMSG") (void)privmsg_message(*parsed);
    (void)watch_streak(*parsed);
  }
  const auto actions = irc_frame_actions(frame);
  // Nothing of a frame is taken after the reconnect.
  for (std::size_t i = 0; i + 1 < actions.size(); ++i)
    FUZZ_REQUIRE(!std::holds_alternative<Reconnect>(actions[i]));
  return 0;
}
