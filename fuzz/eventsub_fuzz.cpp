// Fuzzes the EventSub message reader: the input's NUL-separated parts are the text messages of one
// session in order. A reconnect may only lead to the session's own host.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

#include "fuzz_check.hpp"
#include "points/eventsub_messages.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zt::points;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  (void)eventsub_host(rest);

  EventSubMessages messages("eventsub.wss.twitch.tv");
  while (true) {
    const auto cut = rest.find('\0');
    const std::string_view text = rest.substr(0, cut);
    const EventSubStep step = messages.on_text(text);
    if (const auto* reconnect = std::get_if<EventSubReconnect>(&step))
      FUZZ_REQUIRE(eventsub_host(reconnect->url) == "eventsub.wss.twitch.tv");
    FUZZ_REQUIRE(messages.silence_limit().count() >= 10);
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
  return 0;
}
