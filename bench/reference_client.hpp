// The reference the key-press benchmarks are read against: a client that receives the same event
// over the same kind of socket as the program (a TLS WebSocket: EventSub's, or the donation feed's
// Socket.IO) and presses the same key, and nothing else. One thread reads the socket; for each
// message `fires` says carries the event, it presses the key through XTEST on a display
// connection of its own, holds it 1 ms and releases it. No queue, no rule, no settings.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "key_press_timing.hpp"
#include "net/websocket.hpp"

namespace zt::bench {

class ReferenceClient {
 public:
  struct Options {
    std::string url;
    std::string ca_file;
    std::function<bool(std::string_view)> fires;
    std::vector<std::string> on_open;  // sent once connected (a Socket.IO join, say)
    std::string keep_alive;            // sent every 10 s when not empty (Engine.IO 3's ping "2")
  };

  explicit ReferenceClient(Options options) : options_(std::move(options)), display_(XOpenDisplay(nullptr)) {
    net::WsOptions ws;
    ws.tls.extra_ca_file = options_.ca_file;
    auto connected = net::WebSocket::connect(options_.url, ws);
    if (!connected || display_ == nullptr) return;
    socket_ = std::move(*connected);
    for (const auto& text : options_.on_open) (void)socket_->send_text(text);
    thread_ = std::thread([this] { run(); });
  }
  ~ReferenceClient() {
    stopping_.store(true);
    if (thread_.joinable()) thread_.join();
    if (socket_) socket_->close();
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  ReferenceClient(const ReferenceClient&) = delete;
  ReferenceClient& operator=(const ReferenceClient&) = delete;

  [[nodiscard]] bool ready() const { return thread_.joinable(); }

 private:
  void run() {
    auto last_ping = std::chrono::steady_clock::now();
    while (!stopping_.load()) {
      auto message = socket_->read_message(std::chrono::milliseconds(100));
      if (!message) return;
      if (!options_.keep_alive.empty() &&
          std::chrono::steady_clock::now() - last_ping > std::chrono::seconds(10)) {
        (void)socket_->send_text(options_.keep_alive);
        last_ping = std::chrono::steady_clock::now();
      }
      if (!*message || (*message)->opcode != net::Opcode::text || !options_.fires((*message)->data)) continue;
      XTestFakeKeyEvent(display_, kBenchKeycode, True, CurrentTime);
      XFlush(display_);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      XTestFakeKeyEvent(display_, kBenchKeycode, False, CurrentTime);
      XFlush(display_);
    }
  }

  Options options_;
  Display* display_;
  std::unique_ptr<net::WebSocket> socket_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace zt::bench
