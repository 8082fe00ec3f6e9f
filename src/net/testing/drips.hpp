// For the local servers' tests: clients that send their request one byte at a time, each byte well
// inside the server's receive time-out, as a slow or hostile client would; with `reconnect`, each
// one that is closed connects again at once, as a client that wants to keep its slot would.
// Holders send a whole head at once (one that declares a body, say) and then nothing, or their body
// a byte at a time, so they sit past their heads.
#pragma once

#include <poll.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "net/tcp.hpp"

namespace zt::net::testing {

struct Drips {
  // `at_once` is sent whole as each connection opens, before the first byte of `head`.
  Drips(std::uint16_t port, std::size_t count, std::string head, bool reconnecting = false,
        std::string at_once = {})
      : text(std::move(head)), reconnect(reconnecting), first(std::move(at_once)), port_(port) {
    for (std::size_t i = 0; i < count; ++i) streams.push_back(connect());
  }
  // One byte more on every open stream; how many are still open (reconnected ones count).
  std::size_t step() {
    std::size_t open = 0;
    for (auto& s : streams) {
      if (!s) continue;
      char c;
      auto got = s->read_some(std::span<char>(&c, 1), std::chrono::milliseconds(0));
      if (!got || got->kind == ReadResult::Kind::closed ||
          (!text.empty() && !s->write_all(text.substr(at % text.size(), 1), std::chrono::seconds(1)))) {
        s.reset();
        if (reconnect) {
          s = connect();
          ++reconnects;
          if (s) ++open;
        }
        continue;
      }
      ++open;
    }
    ++at;
    return open;
  }
  // Waits up to `wait` for streams to be closed and connects each closed one again at once, before
  // its next byte, as a client watching its sockets would; how many it reconnected.
  std::size_t revive(std::chrono::milliseconds wait) {
    std::vector<pollfd> fds;
    for (auto& s : streams) fds.push_back(pollfd{s ? s->fd() : -1, POLLRDHUP, 0});
    if (::poll(fds.data(), fds.size(), static_cast<int>(wait.count())) <= 0) return 0;
    std::size_t revived = 0;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if ((fds[i].revents & (POLLRDHUP | POLLHUP | POLLERR)) == 0) continue;
      streams[i] = connect();
      ++reconnects;
      ++revived;
    }
    return revived;
  }
  // Until `stop`, as another process's drippers would: a stream the server closes is connected
  // again at once, and every open one gets a byte more each `every`. For a thread of the test's.
  void go_on(const std::stop_token& stop, std::chrono::milliseconds every) {
    auto next_byte = std::chrono::steady_clock::now();
    while (!stop.stop_requested()) {
      (void)revive(std::chrono::milliseconds(5));
      if (std::chrono::steady_clock::now() < next_byte) continue;
      step();
      next_byte += every;
    }
  }
  std::string text;
  bool reconnect = false;
  std::string first;
  std::vector<std::unique_ptr<TcpStream>> streams;
  std::size_t at = 0;
  std::size_t reconnects = 0;

 private:
  std::unique_ptr<TcpStream> connect() const {
    auto stream = TcpStream::connect("127.0.0.1", port_, std::chrono::seconds(2));
    if (!stream) return nullptr;
    if (!first.empty() && !(*stream)->write_all(first, std::chrono::seconds(1))) return nullptr;
    return std::move(*stream);
  }
  std::uint16_t port_;
};

// How many connections wait in the accept queue of the loopback listener on `port` (the kernel's
// count, from /proc/net/tcp); -1 when no such listener is found.
inline int accept_queue(std::uint16_t port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);
  while (std::getline(table, line)) {
    unsigned local_port = 0;
    unsigned state = 0;
    unsigned tx = 0;
    unsigned rx = 0;
    if (std::sscanf(line.c_str(), " %*u: %*8x:%4x %*8x:%*4x %2x %8x:%8x", &local_port, &state, &tx, &rx) != 4)
      continue;
    if (local_port == port && state == 0x0A) return static_cast<int>(rx);
  }
  return -1;
}

}  // namespace zt::net::testing
