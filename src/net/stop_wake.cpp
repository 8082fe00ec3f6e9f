#include "net/stop_wake.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace zt::net {

void StopWake::Signal::operator()() const noexcept {
  const std::uint64_t one = 1;
  // A full counter is still readable: nothing to do about a failed write.
  (void)!::write(fd, &one, sizeof one);
}

StopWake::StopWake(std::stop_token stop) : stop_(std::move(stop)) {
  if (!stop_.stop_possible()) return;
  fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // Without a descriptor the waits still end on the stop, at their next slice (see wait_ready).
  if (fd_ >= 0) callback_.emplace(stop_, Signal{fd_});
}

StopWake::~StopWake() {
  callback_.reset();  // waits for a callback that is running on another thread to return
  if (fd_ >= 0) ::close(fd_);
}

Fail stopped_fail() {
  return io_fail("io.stopped", "the program is ending");
}

Result<Readiness> wait_ready(int fd, short events, Millis timeout, const StopWake* wake) {
  // Without an eventfd a stop is seen within this slice.
  constexpr Millis kSlice{50};
  const bool has_stop = wake && wake->token().stop_possible();
  const bool has_fd = has_stop && wake->fd() >= 0;
  pollfd p[2] = {{fd, events, 0}, {has_fd ? wake->fd() : -1, POLLIN, 0}};
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (has_stop && wake->stopped()) return Readiness::stopped;
    auto left = std::chrono::duration_cast<Millis>(deadline - std::chrono::steady_clock::now());
    if (left.count() < 0) left = Millis(0);
    if (has_stop && !has_fd) left = std::min(left, kSlice);
    const int r = ::poll(p, has_fd ? 2 : 1, static_cast<int>(left.count()));
    if (r < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(io_fail("io.poll_failed", std::strerror(errno)));
    }
    if (has_stop && wake->stopped()) return Readiness::stopped;
    if (r > 0 && p[0].revents != 0) return Readiness::ready;
    if (std::chrono::steady_clock::now() >= deadline) return Readiness::timed_out;
  }
}

}  // namespace zt::net
