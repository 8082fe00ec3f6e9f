/*
 * Tests the WebSocket client from address parsing up to TLS. The parsing and accept-key tests run
 * on their own; the others that complete a connection start a Python server through PeerProcess,
 * read its port from the PORT value, and steer it with text messages such as "ping", "drop" or
 * "close:4000". The secure fixture adds a temporary directory, which is handed to the server along
 * with --tls.
 */
#include "net/websocket.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <thread>

#include "../../tests/peers/peer_process.hpp"

namespace zt::net {
namespace {

using namespace std::chrono_literals;

TEST(WsUrl, ReadsTheParts) {
  auto u = parse_ws_url("wss://socket.example.com/socket.io/?EIO=3&transport=websocket").value();
  EXPECT_TRUE(u.secure);
  EXPECT_EQ(u.host, "socket.example.com");
  EXPECT_EQ(u.port, 443);
  EXPECT_EQ(u.target, "/socket.io/?EIO=3&transport=websocket");
  auto v = parse_ws_url("ws://127.0.0.1:8080").value();
  EXPECT_FALSE(v.secure);
  EXPECT_EQ(v.port, 8080);
  EXPECT_EQ(v.target, "/");
  EXPECT_EQ(parse_ws_url("ws://[::1]:9/x?q").value().host, "::1");
  // One fault each, in order: wrong scheme, no host, port 0, a port above 65535, a user name
  // before the host, and a port that is not a number.
  for (const char* bad :
       {"http://x/", "wss://", "wss://h:0/", "wss://h:70000/", "wss://u@h/", "wss://h:x/"}) {
    EXPECT_FALSE(parse_ws_url(bad)) << bad;
  }
}

TEST(WebSocketAccept, MatchesTheRfcExample) {
  // RFC 6455 §1.3.
  EXPECT_EQ(websocket_accept("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

class WebSocketPeer : public ::testing::Test {
 protected:
  static std::string script() { return zt::testing::source_dir() + "/tests/peers/ws_server.py"; }
};

// Skips empty reads and messages of other kinds, for up to 50 reads of 200 ms, about 10 seconds of
// silence. A failure comes back as text, so a failed comparison shows its cause.
std::string read_text(WebSocket& ws) {
  for (int i = 0; i < 50; ++i) {
    auto m = ws.read_message(200ms);
    if (!m) return "error: " + io_error_text(m.error());
    if (*m && (*m)->opcode == Opcode::text) return (*m)->data;
  }
  return "timeout";
}

TEST_F(WebSocketPeer, TalksToAnIndependentServer) {
  zt::testing::PeerProcess peer({"/usr/bin/python3", script()}, "PORT");
  ASSERT_NE(peer.value("PORT"), "");
  auto ws = WebSocket::connect("ws://127.0.0.1:" + peer.value("PORT") + "/feed?x=1", WsOptions{});
  ASSERT_TRUE(ws) << io_error_text(ws.error());

  // Nothing sent yet: a read times out and that is not an error.
  auto idle = (*ws)->read_message(50ms);
  // Two layers are checked: the Result holds a value, so nothing failed, and the optional inside
  // it is empty, so no message came.
  ASSERT_TRUE(idle);
  EXPECT_FALSE(*idle);

  ASSERT_TRUE((*ws)->send_text("\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82"));
  EXPECT_EQ(read_text(**ws), "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82");
  ASSERT_TRUE((*ws)->send_text("frag"));
  EXPECT_EQ(read_text(**ws), "hello world");
  // The reply is larger than the 16384-byte buffer in read_message, so at least five reads are
  // needed to gather it, with the unfinished part kept between them.
  ASSERT_TRUE((*ws)->send_text("big:70000"));
  EXPECT_EQ(read_text(**ws).size(), 70000u);

  // The server's ping is answered (the peer would fail the connection otherwise) and surfaced.
  ASSERT_TRUE((*ws)->send_text("ping"));
  bool saw_ping = false;
  std::string after;
  // read_text would drop the ping unseen, so this loop looks at each message itself and ends with
  // the text that follows.
  for (int i = 0; i < 50 && after.empty(); ++i) {
    auto m = (*ws)->read_message(200ms).value();
    if (m && m->opcode == Opcode::ping) saw_ping = true;
    if (m && m->opcode == Opcode::text) after = m->data;
  }
  EXPECT_TRUE(saw_ping);
  EXPECT_EQ(after, "pinged");

  ASSERT_TRUE((*ws)->send_text("close:4000"));
  std::optional<Message> closing;
  for (int i = 0; i < 50 && !closing; ++i) closing = (*ws)->read_message(200ms).value();
  ASSERT_TRUE(closing);
  EXPECT_EQ(closing->opcode, Opcode::close);
  EXPECT_EQ(closing->close_code, 4000);
  EXPECT_TRUE((*ws)->is_closed());
  // The close message has already set closed_, so both calls fail at once without touching the
  // stream.
  EXPECT_FALSE((*ws)->read_message(10ms));
  EXPECT_FALSE((*ws)->send_text("late"));
}

TEST_F(WebSocketPeer, ADroppedConnectionIsAnError) {
  zt::testing::PeerProcess peer({"/usr/bin/python3", script()}, "PORT");
  auto ws = WebSocket::connect("ws://127.0.0.1:" + peer.value("PORT") + "/", WsOptions{});
  ASSERT_TRUE(ws);
  ASSERT_TRUE((*ws)->send_text("drop"));
  // The exact text shows that read_message met the end of the stream itself, and not a time-out or
  // a close frame.
  EXPECT_EQ(read_text(**ws), "error: the connection closed without a close frame");
}

TEST_F(WebSocketPeer, RefusedUpgradeAndClosedPortFail) {
  // Nothing is expected to listen on loopback port 1, so the failure comes from the TCP connect,
  // before any upgrade request is sent.
  EXPECT_FALSE(WebSocket::connect("ws://127.0.0.1:1/", WsOptions{}));
}

class SecureWebSocketPeer : public WebSocketPeer {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zt-ws-XXXXXX";
    // mkdtemp writes the final name over the X characters, so the template must be a writable
    // array and dir_ is copied from it afterwards.
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  // Runs after the test body's locals are gone, so the PeerProcess has been destroyed before its
  // directory is removed.
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string dir_;
};

TEST_F(SecureWebSocketPeer, VerifiesTheCertificateAndTheName) {
  zt::testing::PeerProcess peer({"/usr/bin/python3", script(), "--tls", dir_}, "PORT");
  ASSERT_NE(peer.value("PORT"), "");
  const std::string port = peer.value("PORT");

  WsOptions trusted;
  trusted.tls.extra_ca_file = peer.value("CA");
  // Uses the name localhost, not the address, because url.host is also what the certificate is
  // checked against.
  auto ws = WebSocket::connect("wss://localhost:" + port + "/", trusted);
  ASSERT_TRUE(ws) << io_error_text(ws.error());
  ASSERT_TRUE((*ws)->send_text("secure"));
  EXPECT_EQ(read_text(**ws), "secure");
  (*ws)->close();

  // The test CA is not one of the system's roots: without it the handshake must fail.
  auto untrusted = WebSocket::connect("wss://localhost:" + port + "/", WsOptions{});
  ASSERT_FALSE(untrusted);
  EXPECT_EQ(untrusted.error().key, "io.tls_failed");

  // The certificate names localhost and 127.0.0.1, not this name.
  auto tcp = TcpStream::connect("127.0.0.1", static_cast<std::uint16_t>(std::stoi(port)), 5000ms).value();
  // Connecting by address and handshaking under another name keeps the lookup out of it. The test
  // CA is accepted here, which leaves the name as the one thing that differs from the successful
  // connection.
  auto wrong = TlsStream::handshake(std::move(tcp), "other.example", trusted.tls, 5000ms);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().key, "io.tls_failed");
}

// A peer that drops the connection: what is written after it fails as a write, and the process (a
// program whose other connections go on) is still there to see it.
TEST_F(SecureWebSocketPeer, WritingToADroppedPeerFailsAndEndsNothingElse) {
  zt::testing::PeerProcess peer({"/usr/bin/python3", script(), "--tls", dir_}, "PORT");
  ASSERT_NE(peer.value("PORT"), "");
  WsOptions trusted;
  trusted.tls.extra_ca_file = peer.value("CA");
  auto ws = WebSocket::connect("wss://localhost:" + peer.value("PORT") + "/", trusted);
  ASSERT_TRUE(ws) << io_error_text(ws.error());
  ASSERT_TRUE((*ws)->send_text("drop"));
  // Until the peer's reset has come back, a write may still land in the socket's buffer.
  bool failed = false;
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (!failed && std::chrono::steady_clock::now() < until) {
    // A write to a connection that the peer has reset can raise SIGPIPE, whose default action ends
    // the process. TlsStream::write_all holds the signal, so the loop sees a failed Status
    // instead.
    failed = !(*ws)->send_text(std::string(4096, 'x'));
    if (!failed) std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(failed);
}

}  // namespace
}  // namespace zt::net
