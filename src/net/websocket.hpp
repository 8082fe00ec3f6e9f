// A WebSocket client (RFC 6455) over a plain or TLS stream: the opening handshake, masked sends,
// messages reassembled from fragments, automatic pongs, the close handshake and size limits.
//
// One thread owns a WebSocket: reads, sends and close come from the connection loop that made it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "net/stream.hpp"
#include "net/tls.hpp"
#include "net/ws_frame.hpp"

namespace zt::net {

struct WsUrl {
  bool secure = true;
  std::string host;
  std::uint16_t port = 443;
  std::string target = "/";  // path and query
};

// ws:// and wss:// only; "io.bad_url" {error} otherwise.
[[nodiscard]] Result<WsUrl> parse_ws_url(std::string_view url);

struct WsOptions {
  TlsOptions tls;
  Millis connect_timeout{10000};
  Millis handshake_timeout{10000};
  Millis write_timeout{10000};
  std::size_t max_frame = 16u << 20;
  std::size_t max_message = 64u << 20;
  // Extra request header lines for the upgrade ("Authorization: Bearer ..."), without line ends:
  // these right after Host, the others after the upgrade's own fields.
  std::vector<std::string> headers_after_host;
  std::vector<std::string> headers;
  // Host names the port even when it is the scheme's default.
  bool host_names_port = false;
  // Cuts the lookup, the connect, both handshakes and every later read or send short
  // ("io.stopped"): the end's stop.
  std::stop_token stop{};
};

class WebSocket {
 public:
  // Connects, runs TLS for wss:// and the upgrade.
  [[nodiscard]] static Result<std::unique_ptr<WebSocket>> connect(std::string_view url,
                                                                  const WsOptions& options);
  // The upgrade over a stream the caller has already opened (and secured, for wss://).
  [[nodiscard]] static Result<std::unique_ptr<WebSocket>> handshake(std::unique_ptr<Stream> stream,
                                                                    const WsUrl& url,
                                                                    const WsOptions& options);

  // The next message, or nullopt when `timeout` passed without one (a partial frame is kept for the
  // next call). A ping is answered with a pong before it is returned. A close message is answered
  // with a close frame; after it every read fails with "io.closed".
  [[nodiscard]] Result<std::optional<Message>> read_message(Millis timeout);

  [[nodiscard]] Status send_text(std::string_view text);
  [[nodiscard]] Status send_binary(std::string_view bytes);
  [[nodiscard]] Status send_ping(std::string_view payload = {});
  // Sends a close frame (errors ignored) and closes the stream.
  void close(std::uint16_t code = 1000);

  [[nodiscard]] bool is_closed() const { return closed_; }

 private:
  WebSocket(std::unique_ptr<Stream> stream, const WsOptions& options);
  [[nodiscard]] Status send_frame(Opcode opcode, std::string_view payload);

  std::unique_ptr<Stream> stream_;
  WsOptions options_;
  FrameParser parser_;
  MessageAssembler assembler_;
  std::vector<Frame> pending_;
  std::size_t pending_at_ = 0;
  bool close_sent_ = false;
  bool closed_ = false;
};

// The Sec-WebSocket-Accept value for a key (RFC 6455 §4.2.2). Shared with the servers' upgrade.
[[nodiscard]] std::string websocket_accept(std::string_view key);

}  // namespace zt::net
