// For the local servers' tests: clients that send their request head one byte at a time, each byte
// well inside the server's receive time-out, as a slow or hostile client would.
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
  Drips(std::uint16_t port, std::size_t count, std::string head) : text(std::move(head)) {
    for (std::size_t i = 0; i < count; ++i) {
      auto stream = TcpStream::connect("127.0.0.1", port, std::chrono::seconds(2));
      streams.push_back(stream ? std::move(*stream) : nullptr);
    }
  }
  // One byte more on every open stream; how many are still open.
  std::size_t step() {
    std::size_t open = 0;
    for (auto& s : streams) {
      if (!s) continue;
      char c;
      auto got = s->read_some(std::span<char>(&c, 1), std::chrono::milliseconds(0));
      if (!got || got->kind == ReadResult::Kind::closed ||
          !s->write_all(text.substr(at % text.size(), 1), std::chrono::seconds(1))) {
        s.reset();
        continue;
      }
      ++open;
    }
    ++at;
    return open;
  }
  std::string text;
  std::vector<std::unique_ptr<TcpStream>> streams;
  std::size_t at = 0;
};

}  // namespace zt::net::testing
