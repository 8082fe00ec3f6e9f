// What the bridge's tests share: a bridge on a fake platform's keyring, raw exchanges over loopback
// and a subscribed stream.
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <memory>
#include <string>
#include <thread>

#include "net/tcp.hpp"
#include "net/websocket.hpp"
#include "platform/fake/fake_platform.hpp"
#include "zav/bridge/bridge.hpp"

namespace zt::bridge::testing {

using namespace std::chrono_literals;

// A bridge with the tools "echo" (answers its args) and "fail" (answers the error "nope"), or with
// a handler of the test's own behind those names.
struct RunningBridge {
  explicit RunningBridge(BridgeOptions options = {}, ToolHandler handler = {}) {
    fake.random.use_counting_bytes(7);
    std::vector<BridgeTool> tools = {{"echo", "Answers its args.", json::Value::object(), false},
                                     {"fail", "Always fails.", json::Value::object(), true}};
    if (!handler) {
      handler = [](const std::string& tool, const json::Value& args) -> ToolResult {
        if (tool == "fail") return std::unexpected(std::string("nope"));
        return args;
      };
    }
    auto started = bridge_start("test", "1.2.3", std::move(tools), {"donation"}, std::move(handler), keyring,
                                fake.random, options);
    EXPECT_TRUE(started) << (started ? "" : started.error().key);
    if (started) bridge = *started;
  }

  // Nothing of the bridge runs past the test.
  ~RunningBridge() {
    if (bridge) bridge->stop();
  }
  RunningBridge(const RunningBridge&) = delete;
  RunningBridge& operator=(const RunningBridge&) = delete;

  [[nodiscard]] std::string host() const { return "127.0.0.1:" + std::to_string(bridge->port); }
  [[nodiscard]] std::string auth() const { return "Authorization: Bearer " + bridge->key + "\r\n"; }
  // A whole call of `tool` with empty args.
  [[nodiscard]] std::string call_request(std::string_view tool) const {
    const std::string body = R"({"tool":")" + std::string(tool) + R"("})";
    return "POST /v1/call HTTP/1.1\r\nHost: " + host() + "\r\n" + auth() +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  }

  platform::fake::FakePlatform fake;
  keyring::Keyring keyring{fake.root / "ZAV", fake.clock, fake.sealer};
  std::shared_ptr<Bridge> bridge;
};

inline std::unique_ptr<net::TcpStream> connect_to(std::uint16_t port) {
  auto stream = net::TcpStream::connect("127.0.0.1", port, 5s);
  EXPECT_TRUE(stream);
  return stream ? std::move(*stream) : nullptr;
}

// Everything the server sends until it closes (or `timeout` of silence); "" for a close without
// a reply.
inline std::string read_to_close(net::Stream& stream, net::Millis timeout = 10s) {
  std::string out;
  char buffer[65536];
  for (;;) {
    auto got = stream.read_some(buffer, timeout);
    if (!got || got->kind != net::ReadResult::Kind::data) return out;
    out.append(buffer, got->size);
  }
}

// Sends `request` as it is, ends the sending half (so a short body ends at once) and returns the
// whole reply.
inline std::string send_raw(std::uint16_t port, std::string_view request) {
  auto stream = connect_to(port);
  if (!stream) return "<no connection>";
  if (!stream->write_all(request, 10s)) return "<write failed>";
  ::shutdown(stream->fd(), SHUT_WR);
  return read_to_close(*stream);
}

// The status number of a reply, and its body (after the blank line).
inline int status_of(const std::string& reply) {
  return reply.size() > 12 && reply.starts_with("HTTP/1.1 ") ? std::stoi(reply.substr(9, 3)) : 0;
}
inline std::string body_of(const std::string& reply) {
  auto at = reply.find("\r\n\r\n");
  return at == std::string::npos ? "" : reply.substr(at + 4);
}

// A WebSocket on /v1/events through the program's own client.
inline std::unique_ptr<net::WebSocket> subscribe(const RunningBridge& running) {
  net::WsOptions options;
  options.headers = {"Authorization: Bearer " + running.bridge->key};
  auto ws = net::WebSocket::connect("ws://" + running.host() + "/v1/events", options);
  EXPECT_TRUE(ws) << (ws ? "" : net::io_error_text(ws.error()));
  return ws ? std::move(*ws) : nullptr;
}

// Waits until the bridge has `count` subscribers (a subscription is added after the 101 is sent).
inline bool wait_subscribers(const Bridge& bridge, std::size_t count) {
  for (int i = 0; i < 500; ++i) {
    if (bridge.subscribers.size() == count) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

}  // namespace zt::bridge::testing
