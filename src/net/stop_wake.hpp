// Waiting on a descriptor until it is ready, a time-out passes or the end's stop is raised.
//
// A stop that reaches a thread blocked in poll() must wake it at once, not at its next time-out: a
// StopWake is an eventfd that a stop callback makes readable, polled beside the descriptor. One is
// made per connection (not per wait), so a long session costs one descriptor and one callback.
//
// Thread rules: one thread waits on a StopWake; the stop may be raised from any thread.
#pragma once

#include <poll.h>

#include <optional>
#include <stop_token>

#include "net/stream.hpp"

namespace zt::net {

class StopWake {
 public:
  // A token that can never stop needs no descriptor: fd() is then -1 and waits are plain.
  explicit StopWake(std::stop_token stop);
  ~StopWake();
  StopWake(const StopWake&) = delete;
  StopWake& operator=(const StopWake&) = delete;

  [[nodiscard]] int fd() const { return fd_; }
  [[nodiscard]] bool stopped() const { return stop_.stop_requested(); }
  [[nodiscard]] const std::stop_token& token() const { return stop_; }

 private:
  struct Signal {
    int fd;
    void operator()() const noexcept;
  };
  std::stop_token stop_;
  int fd_ = -1;
  std::optional<std::stop_callback<Signal>> callback_;
};

enum class Readiness { ready, timed_out, stopped };

// Waits at most `timeout` for `events` (POLLIN, POLLOUT) on `fd`; with a wake, ends as soon as its
// stop is raised (also when it was raised before the call). Fails with "io.poll_failed".
[[nodiscard]] Result<Readiness> wait_ready(int fd, short events, Millis timeout, const StopWake* wake);

// The failure of a wait, a connect or a transfer that the end's stop cut short.
[[nodiscard]] Fail stopped_fail();

}  // namespace zt::net
