#include "net/websocket.hpp"

#include <openssl/rand.h>
#include <openssl/sha.h>

#include <charconv>

#include "core/base64.hpp"
#include "net/http_head.hpp"
#include "net/tcp.hpp"

namespace zt::net {
namespace {

// Fixed by RFC 6455 and the same for every client and server; with one character changed, the
// accept check in handshake would fail against any conforming server.
constexpr std::string_view kGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

std::uint32_t random_u32() {
  std::uint32_t v = 0;
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&v), sizeof v) != 1) v = 0x5a5a5a5a;
  return v;
}

std::unexpected<Fail> failure(std::string key, std::string text) {
  return std::unexpected(io_fail(std::move(key), std::move(text)));
}

}  // namespace

// Hashes the key as the base64 text that was sent, not as its decoded bytes. The 20-byte SHA-1
// digest becomes 28 characters of base64.
std::string websocket_accept(std::string_view key) {
  std::string joined(key);
  joined += kGuid;
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(joined.data()), joined.size(), digest);
  return base64_encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

Result<WsUrl> parse_ws_url(std::string_view url) {
  WsUrl u;
  if (url.starts_with("wss://")) {
    url.remove_prefix(6);
  } else if (url.starts_with("ws://")) {
    u.secure = false;
    u.port = 80;
    url.remove_prefix(5);
  } else {
    return failure("io.bad_url", "not a ws:// or wss:// address");
  }
  const auto slash = url.find_first_of("/?");
  std::string_view authority = url.substr(0, slash);
  if (slash != std::string_view::npos) {
    u.target = std::string(url.substr(slash));
    if (u.target.front() == '?') u.target.insert(0, "/");
  }
  if (authority.find('@') != std::string_view::npos)
    return failure("io.bad_url", "credentials in the address");
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return failure("io.bad_url", "bad host");
    u.host = std::string(authority.substr(1, close - 1));
    authority.remove_prefix(close + 1);
  } else {
    const auto colon = authority.find(':');
    u.host = std::string(authority.substr(0, colon));
    // Leaves either nothing or the colon and port, the same shape as after a bracketed host, so
    // one check below serves both.
    authority.remove_prefix(colon == std::string_view::npos ? authority.size() : colon);
  }
  if (!authority.empty()) {
    if (authority.front() != ':' || authority.size() == 1) return failure("io.bad_url", "bad port");
    unsigned port = 0;
    auto [p, ec] = std::from_chars(authority.data() + 1, authority.data() + authority.size(), port);
    // Digits must run to the end: for "80x" from_chars reads 80 without an error but stops at the
    // x. 70000 fits in unsigned and is caught by the range check, before the cast could cut it to
    // 4464.
    if (ec != std::errc() || p != authority.data() + authority.size() || port == 0 || port > 65535) {
      return failure("io.bad_url", "bad port");
    }
    u.port = static_cast<std::uint16_t>(port);
  }
  if (u.host.empty()) return failure("io.bad_url", "no host");
  return u;
}

WebSocket::WebSocket(std::unique_ptr<Stream> stream, const WsOptions& options)
    : stream_(std::move(stream)),
      options_(options),
      parser_(Receiver::client, options.max_frame),
      assembler_(options.max_message) {}

Result<std::unique_ptr<WebSocket>> WebSocket::connect(std::string_view url_text, const WsOptions& options) {
  const WsUrl url = ZT_TRY(parse_ws_url(url_text));
  auto tcp = ZT_TRY(TcpStream::connect(url.host, url.port, options.connect_timeout, options.stop));
  std::unique_ptr<Stream> stream;
  if (url.secure) {
    stream = ZT_TRY(TlsStream::handshake(std::move(tcp), url.host, options.tls, options.handshake_timeout));
  } else {
    stream = std::move(tcp);
  }
  return handshake(std::move(stream), url, options);
}

Result<std::unique_ptr<WebSocket>> WebSocket::handshake(std::unique_ptr<Stream> stream, const WsUrl& url,
                                                        const WsOptions& options) {
  unsigned char nonce[16];
  if (RAND_bytes(nonce, sizeof nonce) != 1) return failure("io.handshake_failed", "no random bytes");
  const std::string key = base64_encode(std::string_view(reinterpret_cast<const char*>(nonce), sizeof nonce));
  const bool default_port = url.port == (url.secure ? 443 : 80);
  // Only an IPv6 literal has a colon here, since parse_ws_url splits other hosts at the first one.
  // The Host field needs back the brackets that it removed.
  const bool v6 = url.host.find(':') != std::string::npos;
  std::string host_field = v6 ? "[" + url.host + "]" : url.host;
  if (!default_port || options.host_names_port) host_field += ":" + std::to_string(url.port);

  std::string request = "GET " + url.target + " HTTP/1.1\r\n";
  request += "Host: " + host_field + "\r\n";
  for (const auto& header : options.headers_after_host) request += header + "\r\n";
  request += "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n";
  request += "Sec-WebSocket-Key: " + key + "\r\n";
  for (const auto& header : options.headers) request += header + "\r\n";
  request += "\r\n";
  ZT_TRY(stream->write_all(request, options.handshake_timeout));

  HeadCollector collector(16 * 1024);
  // Fixed before the first read, so an answer that trickles in cannot prolong the wait. A
  // timed-out read loops round to the check that reports "io.timeout".
  const auto deadline = std::chrono::steady_clock::now() + options.handshake_timeout;
  char buf[4096];
  for (;;) {
    auto left = std::chrono::duration_cast<Millis>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return failure("io.timeout", "no answer to the WebSocket upgrade");
    const ReadResult r = ZT_TRY(stream->read_some(buf, left));
    if (r.kind == ReadResult::Kind::closed)
      return failure("io.handshake_failed", "connection closed during the upgrade");
    if (r.kind == ReadResult::Kind::timed_out) continue;
    if (ZT_TRY(collector.feed(std::string_view(buf, r.size)))) break;
  }
  const ResponseHead head = ZT_TRY(parse_response_head(collector.head()));
  if (head.status != 101) {
    return failure("io.handshake_failed", "HTTP error: " + std::to_string(head.status) +
                                              (head.reason.empty() ? "" : " " + head.reason));
  }
  // The accept value must match this request's key, which ties the answer to this upgrade and
  // rules out a replayed or canned one.
  const auto accept = header_value(head.fields, "Sec-WebSocket-Accept");
  if (!header_has_token(head.fields, "Upgrade", "websocket") ||
      !header_has_token(head.fields, "Connection", "upgrade") || !accept ||
      *accept != websocket_accept(key)) {
    return failure("io.handshake_failed", "the server did not accept the WebSocket upgrade");
  }
  std::unique_ptr<WebSocket> ws(new WebSocket(std::move(stream), options));
  const std::string rest = collector.rest();
  // The server may send frames right behind its head, and one read can take in both. Those bytes
  // have left the stream, so they are parsed now and wait in pending_ for read_message.
  if (!rest.empty()) ZT_TRY(ws->parser_.feed(rest, ws->pending_));
  return ws;
}

Status WebSocket::send_frame(Opcode opcode, std::string_view payload) {
  if (closed_ || close_sent_) return failure("io.closed", "the connection is closed");
  return stream_->write_all(encode_frame(opcode, payload, true, random_u32()), options_.write_timeout);
}

Status WebSocket::send_text(std::string_view text) {
  return send_frame(Opcode::text, text);
}
Status WebSocket::send_binary(std::string_view bytes) {
  return send_frame(Opcode::binary, bytes);
}
Status WebSocket::send_ping(std::string_view payload) {
  // RFC 6455 allows a control frame at most 125 bytes of payload; a longer one is cut here without
  // an error.
  return send_frame(Opcode::ping, payload.substr(0, 125));
}

// Does not wait for the peer's close frame, and gives its own a fixed 1000 ms for each wait
// instead of write_timeout. Calling it again does nothing.
void WebSocket::close(std::uint16_t code) {
  if (closed_) return;
  if (!close_sent_) {
    (void)stream_->write_all(encode_frame(Opcode::close, close_payload(code), true, random_u32()),
                             Millis(1000));
    close_sent_ = true;
  }
  stream_->close();
  closed_ = true;
}

Result<std::optional<Message>> WebSocket::read_message(Millis timeout) {
  if (closed_) return failure("io.closed", "the connection is closed");
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  char buf[16384];
  for (;;) {
    while (pending_at_ < pending_.size()) {
      // The index moves on before the frame is handled, because a return can come in mid-batch. If
      // one read brought three whole messages, the first call returns with pending_at_ at 1, and
      // the next two calls take the others without reading the stream.
      Frame frame = std::move(pending_[pending_at_++]);
      auto message = assembler_.push(std::move(frame));
      if (!message) {
        close(1002);
        return std::unexpected(message.error());
      }
      if (!*message) continue;
      Message m = std::move(**message);
      if (m.opcode == Opcode::ping) {
        (void)stream_->write_all(encode_frame(Opcode::pong, m.data, true, random_u32()),
                                 options_.write_timeout);
      } else if (m.opcode == Opcode::close) {
        // The peer's own code goes back to it, 4000 for 4000; a close_code of 0 is answered with
        // 1000.
        if (!close_sent_) {
          (void)stream_->write_all(
              encode_frame(Opcode::close, close_payload(m.close_code ? m.close_code : 1000), true,
                           random_u32()),
              Millis(1000));
          close_sent_ = true;
        }
        stream_->close();
        closed_ = true;
      }
      return std::optional<Message>(std::move(m));
    }
    // Reached only when every pending frame has been used. Both are reset together, as an old
    // index would skip frames from the next read.
    pending_.clear();
    pending_at_ = 0;

    auto left = std::chrono::duration_cast<Millis>(deadline - std::chrono::steady_clock::now());
    // Past the deadline the read gets zero, never a negative time, so input that is already there
    // can still be picked up.
    const ReadResult r = ZT_TRY(stream_->read_some(buf, left.count() > 0 ? left : Millis(0)));
    if (r.kind == ReadResult::Kind::timed_out) return std::optional<Message>();
    if (r.kind == ReadResult::Kind::closed) {
      stream_->close();
      closed_ = true;
      return failure("io.closed", "the connection closed without a close frame");
    }
    if (auto fed = parser_.feed(std::string_view(buf, r.size), pending_); !fed) {
      close(1002);
      return std::unexpected(fed.error());
    }
  }
}

}  // namespace zt::net
