// For the end's tests: peers that take a connection (or a name query) and then say nothing, so that
// only a stop can end what waits on them.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "net/tcp.hpp"

namespace zt::net::testing {

// A loopback TCP server that accepts every connection and keeps it open without a byte: a TLS
// handshake or an HTTP answer waits on it for ever. `greeting` is sent once per connection first
// (a WebSocket peer that stalls after the upgrade's head, say), after reading `read_first` bytes.
class SilentServer {
 public:
  explicit SilentServer(std::string greeting = {}, std::size_t read_first = 0)
      : listener_(TcpListener::bind_loopback(0).value()) {
    thread_ = std::jthread([this, greeting = std::move(greeting), read_first](std::stop_token stop) {
      while (!stop.stop_requested()) {
        auto got = listener_.accept(std::chrono::milliseconds(50));
        if (!got || !*got) continue;
        if (read_first > 0) {
          std::string seen;
          char buffer[512];
          while (seen.size() < read_first && !stop.stop_requested()) {
            auto r = (*got)->read_some(buffer, std::chrono::milliseconds(50));
            if (!r || r->kind == ReadResult::Kind::closed) break;
            seen.append(buffer, r->size);
          }
        }
        if (!greeting.empty()) (void)(*got)->write_all(greeting, std::chrono::seconds(1));
        std::lock_guard lock(mutex_);
        held_.push_back(std::move(*got));
        accepted_.fetch_add(1);
      }
    });
  }
  [[nodiscard]] std::uint16_t port() const { return listener_.port(); }
  [[nodiscard]] int accepted() const { return accepted_.load(); }

 private:
  TcpListener listener_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<TcpStream>> held_;
  std::atomic<int> accepted_{0};
  std::jthread thread_;  // last: stopped and joined before what it uses goes
};

// A loopback UDP and TCP port on which a name server would listen and none answers.
class SilentNameServer {
 public:
  SilentNameServer() : tcp_(TcpListener::bind_loopback(0).value()) {
    udp_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(tcp_.port());
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bound_ = udp_ >= 0 && ::bind(udp_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~SilentNameServer() {
    if (udp_ >= 0) ::close(udp_);
  }
  SilentNameServer(const SilentNameServer&) = delete;
  SilentNameServer& operator=(const SilentNameServer&) = delete;
  // "127.0.0.1:<port>", or "" when the UDP port could not be had (the TCP one was taken for it).
  [[nodiscard]] std::string address() const {
    return bound_ ? "127.0.0.1:" + std::to_string(tcp_.port()) : std::string();
  }

 private:
  TcpListener tcp_;
  int udp_ = -1;
  bool bound_ = false;
};

// A loopback UDP name server that answers every query at once with no address and the response code
// given (3: the name does not exist, 2: server failure, 5: refused), for the lookup's kinds of failure.
class AnsweringNameServer {
 public:
  explicit AnsweringNameServer(std::uint8_t rcode) {
    udp_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof addr;
    bound_ = udp_ >= 0 && ::bind(udp_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
             ::getsockname(udp_, reinterpret_cast<sockaddr*>(&addr), &size) == 0;
    port_ = ntohs(addr.sin_port);
    if (!bound_) return;
    thread_ = std::jthread([this, rcode](std::stop_token stop) {
      while (!stop.stop_requested()) {
        pollfd p{udp_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        unsigned char query[512];
        sockaddr_in from{};
        socklen_t from_size = sizeof from;
        const ssize_t got =
            ::recvfrom(udp_, query, sizeof query, 0, reinterpret_cast<sockaddr*>(&from), &from_size);
        if (got < 12) continue;
        // The header and the question as asked; no answer, no EDNS record.
        std::size_t end = 12;
        while (end < static_cast<std::size_t>(got) && query[end] != 0) end += query[end] + 1u;
        end += 5;
        if (end > static_cast<std::size_t>(got)) continue;
        query[2] = static_cast<unsigned char>(0x80 | (query[2] & 0x79));  // a response, the same RD
        query[3] = static_cast<unsigned char>(0x80 | (rcode & 0x0F));     // RA, the code
        for (int i = 6; i < 12; ++i) query[i] = 0;                        // no answer, authority, extra
        (void)::sendto(udp_, query, end, 0, reinterpret_cast<sockaddr*>(&from), from_size);
      }
    });
  }
  ~AnsweringNameServer() {
    thread_ = {};
    if (udp_ >= 0) ::close(udp_);
  }
  AnsweringNameServer(const AnsweringNameServer&) = delete;
  AnsweringNameServer& operator=(const AnsweringNameServer&) = delete;
  // "127.0.0.1:<port>", or "" when no port could be had.
  [[nodiscard]] std::string address() const {
    return bound_ ? "127.0.0.1:" + std::to_string(port_) : std::string();
  }

 private:
  int udp_ = -1;
  bool bound_ = false;
  std::uint16_t port_ = 0;
  std::jthread thread_;
};

// Raises `source` as soon as `ready` says the waiter has reached the stall (a peer has taken its
// connection, say), on a thread of its own; joins it when it goes.
class StopWhen {
 public:
  StopWhen(std::stop_source source, std::function<bool()> ready)
      : thread_([source, ready = std::move(ready)](std::stop_token mine) mutable {
          while (!mine.stop_requested() && !ready())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
          source.request_stop();
        }) {}

 private:
  std::jthread thread_;
};

// How long `body` took.
inline std::chrono::milliseconds time_of(const std::function<void()>& body) {
  const auto start = std::chrono::steady_clock::now();
  body();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

}  // namespace zt::net::testing
