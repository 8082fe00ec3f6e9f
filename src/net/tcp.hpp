// TCP connections and listeners on POSIX sockets.
#pragma once

#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>

#include "net/stop_wake.hpp"
#include "net/stream.hpp"

namespace zt::net {

// An owned file descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] bool valid() const { return fd_ >= 0; }
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }
  void reset();

 private:
  int fd_ = -1;
};

// An accept that fails for lack of descriptors (or of socket memory) leaves the listener readable,
// so trying again at once would spin: accept loops wait this long first.
inline constexpr Millis kAcceptPause{100};

// Whether accept(2) failed with `error` because the process or the system ran out of descriptors
// or memory, a state that lasts until something else is closed.
[[nodiscard]] bool accept_lacks_resources(int error);

// Waits until the descriptor is readable (or writable). False on time-out; a failure on poll errors.
[[nodiscard]] Result<bool> wait_readable(int fd, Millis timeout);
[[nodiscard]] Result<bool> wait_writable(int fd, Millis timeout);

class TcpStream final : public Stream {
 public:
  // Resolves `host` and connects to the first address that answers within `timeout` overall.
  // Sets TCP_NODELAY: our messages are small and latency matters more than packing.
  // `stop` cuts the lookup, the connect and every later wait of the stream short ("io.stopped").
  // Fails with "io.resolve_failed", "io.connect_failed", "io.timeout" or "io.stopped".
  [[nodiscard]] static Result<std::unique_ptr<TcpStream>> connect(const std::string& host, std::uint16_t port,
                                                                  Millis timeout, std::stop_token stop = {});
  // Wraps an accepted connection.
  explicit TcpStream(Fd fd);
  TcpStream(Fd fd, std::unique_ptr<StopWake> wake);

  [[nodiscard]] Result<ReadResult> read_some(std::span<char> buffer, Millis timeout) override;
  [[nodiscard]] Status write_all(std::string_view bytes, Millis timeout) override;
  void close() override;

  [[nodiscard]] int fd() const { return fd_.get(); }
  // Waits for `events` on the connection: true when ready, false on time-out, "io.stopped" when the
  // stream's stop was raised. The TLS layer waits through here.
  [[nodiscard]] Result<bool> wait(short events, Millis timeout) const;

 private:
  Fd fd_;
  std::unique_ptr<StopWake> wake_;
};

// A listening socket on 127.0.0.1. Port 0 picks a free port (read it back with port()).
class TcpListener {
 public:
  [[nodiscard]] static Result<TcpListener> bind_loopback(std::uint16_t port);
  // Waits at most `timeout` for a connection; nullptr when none came. Fails with
  // "io.no_descriptors" when the process or system has none left (see kAcceptPause), else
  // "io.accept_failed".
  [[nodiscard]] Result<std::unique_ptr<TcpStream>> accept(Millis timeout);
  [[nodiscard]] std::uint16_t port() const { return port_; }
  // Stops listening from another thread: a waiting or later accept() fails at once.
  void shutdown();

 private:
  Fd fd_;
  std::uint16_t port_ = 0;
};

}  // namespace zt::net
