/*
 * Connects in stages (URL, TCP, TLS when the URL is secure, WebSocket), sends the login lines,
 * then loops over incoming messages until something ends the session. Each stage takes over the
 * stream of the one before, and a failure returns its text at once. Inside the loop,
 * irc_frame_actions decides what a text frame means and this code carries it out.
 */
#include "chat/irc_session.hpp"

#include <unistd.h>

#include "net/tls_error.hpp"
#include "net/websocket.hpp"
#include "zav/i18n/i18n.hpp"
#include "zav/i18n/system_detail.hpp"

namespace zt::chat {

namespace {

// Prefers the failure's own "error" argument, which callers can embed in a larger message; without
// one the whole failure is translated.
std::string failure_text(const Fail& failure) {
  std::string_view error = failure.arg("error");
  return error.empty() ? i18n::tr(failure) : std::string(error);
}

}  // namespace

std::optional<std::string> irc_session(const IrcEndpoint& endpoint, platform::Clock& clock,
                                       const std::string& channel, const std::function<bool()>& alive,
                                       const IrcSink& sink) {
  auto url = net::parse_ws_url(endpoint.url);
  if (!url) return i18n::tr("irc.offline", {{"error", i18n::system_detail(failure_text(url.error()))}});
  auto tcp = net::TcpStream::connect(url->host, url->port, endpoint.connect_timeout, endpoint.stop);
  if (!tcp) return i18n::tr("irc.offline", {{"error", i18n::system_detail(failure_text(tcp.error()))}});

  net::WsOptions options;
  options.tls.extra_ca_file = endpoint.extra_ca_file;
  options.handshake_timeout = endpoint.connect_timeout;
  options.connect_timeout = endpoint.connect_timeout;
  // Twitch's chat lines are small; a frame far beyond any of them is not chat.
  options.max_frame = 4u << 20;
  options.max_message = 4u << 20;
  std::unique_ptr<net::Stream> stream;
  if (url->secure) {
    auto tls = net::TlsStream::handshake(std::move(*tcp), url->host, options.tls, endpoint.connect_timeout);
    if (!tls) return i18n::tr(net::tls_error_text(tls.error()));
    stream = std::move(*tls);
  } else {
    stream = std::move(*tcp);
  }
  auto socket = net::WebSocket::handshake(std::move(stream), *url, options);
  if (!socket) return i18n::tr(net::tls_error_text(socket.error()));
  net::WebSocket& ws = **socket;

  for (const std::string& line : irc_login_lines(channel, ::getpid())) {
    if (Status sent = ws.send_text(line); !sent) return failure_text(sent.error());
  }
  platform::MonotonicTime last_text = clock.now();

  while (true) {
    if (!alive()) {
      // The owner's stop is the one ending without a reason, so the caller can tell it from a lost
      // connection.
      ws.close();
      return std::nullopt;
    }
    if (clock.now() - last_text > endpoint.silence_limit) return i18n::tr("irc.silent");
    // A short read keeps the loop turning, so alive and the silence limit are checked about once
    // per read_slice even when nothing arrives.
    auto read = ws.read_message(endpoint.read_slice);
    if (!read) {
      if (read.error().key == "io.timeout") continue;
      return failure_text(read.error());
    }
    if (!*read) continue;
    const net::Message& message = **read;
    if (message.opcode == net::Opcode::close) return i18n::tr("irc.closed");
    if (message.opcode != net::Opcode::text) continue;
    // Set for text frames only; other opcodes were skipped above and do not extend the session.
    last_text = clock.now();
    for (IrcAction& action : irc_frame_actions(message.data)) {
      if (auto* event = std::get_if<IrcEvent>(&action)) {
        sink(*event);
      } else if (auto* pong = std::get_if<SendPong>(&action)) {
        if (Status sent = ws.send_text(pong->text); !sent) return failure_text(sent.error());
      } else {
        // Returning here leaves the rest of the frame's actions undone.
        return i18n::tr("irc.reconnect");
      }
    }
  }
}

}  // namespace zt::chat
