// One anonymous, read-only IRC session with Twitch chat over a secure WebSocket, for one channel:
// it logs in under a generated nickname, joins, and turns what arrives into IrcEvents for its sink,
// until its owner stops it or the connection ends.
//
// Thread rules: runs entirely on the calling thread; `alive` and `sink` are called there.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "chat/irc_parse.hpp"
#include "platform/clock.hpp"

namespace zt::chat {

struct IrcEndpoint {
  // wss://host[:port]
  std::string url = "wss://irc-ws.chat.twitch.tv:443";
  // Tests only: extra trusted roots.
  std::string extra_ca_file;
  std::chrono::milliseconds connect_timeout{10000};
  std::chrono::milliseconds read_slice{1000};
  // No text frame for longer than this ends the session.
  std::chrono::seconds silence_limit{420};
  // The end's stop: it cuts the name lookup, the connect, both handshakes and every read, and ends
  // the chat sources' loops.
  std::stop_token stop{};
};

using IrcSink = std::function<void(const IrcEvent&)>;

// Nothing when `alive` said no (a close frame was sent); otherwise the reason it ended, translated.
[[nodiscard]] std::optional<std::string> irc_session(const IrcEndpoint& endpoint, platform::Clock& clock,
                                                     const std::string& channel,
                                                     const std::function<bool()>& alive, const IrcSink& sink);

}  // namespace zt::chat
