// For the local servers' tests: clients that send their request one byte at a time, each byte well
// inside the server's receive time-out, as a slow or hostile client would; with `reconnect`, each
// one that is closed connects again at once, as a client that wants to keep its slot would.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "net/tcp.hpp"

namespace zt::net::testing {

struct Drips {
  Drips(std::uint16_t port, std::size_t count, std::string head, bool reconnecting = false)
      : text(std::move(head)), reconnect(reconnecting), port_(port) {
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
          !s->write_all(text.substr(at % text.size(), 1), std::chrono::seconds(1))) {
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
  std::string text;
  bool reconnect = false;
  std::vector<std::unique_ptr<TcpStream>> streams;
  std::size_t at = 0;
  std::size_t reconnects = 0;

 private:
  std::unique_ptr<TcpStream> connect() const {
    auto stream = TcpStream::connect("127.0.0.1", port_, std::chrono::seconds(2));
    return stream ? std::move(*stream) : nullptr;
  }
  std::uint16_t port_;
};

}  // namespace zt::net::testing
