/*
 * Opens, accepts and drives TCP sockets that are all non-blocking: an operation is tried first,
 * and only when the kernel says it would block does the code poll and try again. A connecting
 * stream carries its StopWake from the name lookup through the connect into its later reads and
 * writes, so one stop token cuts each of those waits short. Accepted streams and the listener have
 * no such wake and end their waits by time-out or by a socket event. Failures leave as "io.*" keys
 * with the system's text, and a descriptor is closed by its owning Fd on each early return.
 */
#include "net/tcp.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "net/resolve.hpp"

namespace zt::net {

std::string io_error_text(const Fail& failure) {
  auto text = failure.arg("error");
  return text.empty() ? failure.key : std::string(text);
}

// The cause goes under "error", the argument io_error_text reads back.
Fail io_fail(std::string key, std::string error) {
  return Fail(std::move(key), {{"error", std::move(error)}});
}

namespace {

std::string errno_text(int err) {
  return std::strerror(err);
}

// Polls one descriptor with no stop to watch. The deadline is fixed once, so a signal that
// interrupts the poll does not restart the time-out: after 30 ms of 100, the next poll gets about
// 70.
Result<bool> wait_for(int fd, short events, Millis timeout) {
  pollfd p{fd, events, 0};
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<Millis>(deadline - std::chrono::steady_clock::now());
    // Past the deadline the poll still looks once, without waiting, since a negative value would
    // make it wait for ever.
    const int ms = left.count() < 0 ? 0 : static_cast<int>(left.count());
    const int r = ::poll(&p, 1, ms);
    // Error and hang-up events count as ready too; the socket call that follows reports what
    // happened.
    if (r > 0) return true;
    if (r == 0) return false;
    if (errno != EINTR) return std::unexpected(io_fail("io.poll_failed", errno_text(errno)));
  }
}

bool set_nonblocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL, 0);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

}  // namespace

Fd& Fd::operator=(Fd&& o) noexcept {
  // Without this check a self-move would close the descriptor it is meant to keep.
  if (this != &o) {
    reset();
    fd_ = o.release();
  }
  return *this;
}

void Fd::reset() {
  if (fd_ >= 0) ::close(fd_);
  // Forgetting the number makes a second reset harmless; the system may by then have given the
  // same number to another file.
  fd_ = -1;
}

bool accept_lacks_resources(int error) {
  // EMFILE is the process's own limit, ENFILE the system's.
  return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

Result<bool> wait_readable(int fd, Millis timeout) {
  return wait_for(fd, POLLIN, timeout);
}
Result<bool> wait_writable(int fd, Millis timeout) {
  return wait_for(fd, POLLOUT, timeout);
}

Result<std::unique_ptr<TcpStream>> TcpStream::connect(const std::string& host, std::uint16_t port,
                                                      Millis timeout, std::stop_token stop) {
  auto wake = std::make_unique<StopWake>(std::move(stop));
  // Taken before the lookup, so lookup and connects share one budget: if the lookup uses 2 s of 5,
  // about 3 s remain for all the addresses together.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  const std::vector<Address> addresses = ZT_TRY(resolve(host, port, timeout, wake.get()));

  // Returned as it stands when the list is empty; otherwise each address that fails replaces it,
  // and the caller sees the last failure.
  Fail last = io_fail("io.connect_failed", "no address");
  for (const Address& a : addresses) {
    Fd fd(::socket(a.family(), SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP));
    if (!fd.valid()) {
      last = io_fail("io.connect_failed", errno_text(errno));
      continue;
    }
    // Has to come before connect, which would otherwise block where neither the deadline nor the
    // stop could reach it.
    if (!set_nonblocking(fd.get())) {
      last = io_fail("io.connect_failed", errno_text(errno));
      continue;
    }
    int one = 1;
    ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::connect(fd.get(), a.get(), a.length) != 0) {
      if (errno != EINPROGRESS) {
        last = io_fail("io.connect_failed", errno_text(errno));
        // Leaving the iteration destroys `fd`, so the failed socket is closed before the next
        // address is tried.
        continue;
      }
      auto left = std::chrono::duration_cast<Millis>(deadline - std::chrono::steady_clock::now());
      const Readiness ready =
          ZT_TRY(wait_ready(fd.get(), POLLOUT, left.count() > 0 ? left : Millis(0), wake.get()));
      if (ready == Readiness::stopped) return std::unexpected(stopped_fail());
      // The deadline is shared, so no time is left for another address and the loop ends here.
      if (ready == Readiness::timed_out)
        return std::unexpected(io_fail("io.timeout", "connection timed out"));
      // Poll reports a refused connect as ready as well; SO_ERROR tells the two apart, with 0
      // meaning connected.
      int err = 0;
      socklen_t len = sizeof err;
      ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len);
      if (err != 0) {
        last = io_fail("io.connect_failed", errno_text(err));
        continue;
      }
    }
    // The wake moves into the stream with the socket, which keeps the stop working after the
    // connect.
    return std::make_unique<TcpStream>(std::move(fd), std::move(wake));
  }
  return std::unexpected(last);
}

// Leaves the wake null, so waits on this stream end only by readiness, time-out or failure.
TcpStream::TcpStream(Fd fd) : fd_(std::move(fd)) {
  set_nonblocking(fd_.get());
}

TcpStream::TcpStream(Fd fd, std::unique_ptr<StopWake> wake) : fd_(std::move(fd)), wake_(std::move(wake)) {
  set_nonblocking(fd_.get());
}

Result<bool> TcpStream::wait(short events, Millis timeout) const {
  const Readiness ready = ZT_TRY(wait_ready(fd_.get(), events, timeout, wake_.get()));
  if (ready == Readiness::stopped) return std::unexpected(stopped_fail());
  return ready == Readiness::ready;
}

// Data already received is returned without a wait, even after the stop was raised, because only
// wait() looks at the stop. The buffer must not be empty: recv would return 0, which is read here
// as the peer's close.
Result<ReadResult> TcpStream::read_some(std::span<char> buffer, Millis timeout) {
  if (!fd_.valid()) return std::unexpected(io_fail("io.closed", "the connection is closed"));
  for (;;) {
    const ssize_t n = ::recv(fd_.get(), buffer.data(), buffer.size(), 0);
    if (n > 0) return ReadResult{ReadResult::Kind::data, static_cast<std::size_t>(n)};
    if (n == 0) return ReadResult{ReadResult::Kind::closed, 0};
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      return std::unexpected(io_fail("io.read_failed", errno_text(errno)));
    }
    auto ready = ZT_TRY(wait(POLLIN, timeout));
    if (!ready) return ReadResult{ReadResult::Kind::timed_out, 0};
  }
}

// A failure may come after part of the bytes has gone out, and the caller is not told how many.
// Each wait gets the full time-out, so a slow peer can stretch the whole write well beyond it.
Status TcpStream::write_all(std::string_view bytes, Millis timeout) {
  if (!fd_.valid()) return std::unexpected(io_fail("io.closed", "the connection is closed"));
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error instead of a SIGPIPE
    // that would by default end the process.
    const ssize_t n = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      return std::unexpected(io_fail("io.write_failed", errno_text(errno)));
    }
    auto ready = ZT_TRY(wait(POLLOUT, timeout));
    if (!ready) return std::unexpected(io_fail("io.timeout", "write timed out"));
  }
  return ok();
}

void TcpStream::close() {
  fd_.reset();
}

Result<TcpListener> TcpListener::bind_loopback(std::uint16_t port) {
  TcpListener l;
  l.fd_ = Fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!l.fd_.valid()) return std::unexpected(io_fail("io.listen_failed", errno_text(errno)));
  // Lets a restarted server bind its port again while old connections linger in TIME_WAIT.
  int one = 1;
  ::setsockopt(l.fd_.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(l.fd_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(l.fd_.get(), 64) != 0) {
    return std::unexpected(io_fail("io.listen_failed", errno_text(errno)));
  }
  // Asking the socket for its address gives the port really bound, which differs from the argument
  // when that was 0.
  socklen_t len = sizeof addr;
  ::getsockname(l.fd_.get(), reinterpret_cast<sockaddr*>(&addr), &len);
  l.port_ = ntohs(addr.sin_port);
  // accept() relies on this: a blocking listener would sit in accept4 and ignore the time-out.
  set_nonblocking(l.fd_.get());
  return l;
}

Result<std::unique_ptr<TcpStream>> TcpListener::accept(Millis timeout) {
  for (;;) {
    const int c = ::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (c >= 0) {
      int one = 1;
      ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      // The TcpStream constructor makes the new socket non-blocking, which accept4 was not asked
      // to do.
      return std::make_unique<TcpStream>(Fd(c));
    }
    if (errno == EINTR) continue;
    if (accept_lacks_resources(errno))
      return std::unexpected(io_fail("io.no_descriptors", errno_text(errno)));
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      return std::unexpected(io_fail("io.accept_failed", errno_text(errno)));
    }
    auto ready = ZT_TRY(wait_readable(fd_.get(), timeout));
    // A null stream inside a successful result means that nobody connected in time, so callers
    // check both.
    if (!ready) return std::unique_ptr<TcpStream>();
  }
}

// The descriptor stays open, so its number cannot be reused under a thread still waiting in
// accept().
void TcpListener::shutdown() {
  ::shutdown(fd_.get(), SHUT_RDWR);
}

}  // namespace zt::net
