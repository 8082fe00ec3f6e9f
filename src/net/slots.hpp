// The one rule the local servers (the bridge, the page server, the game-state listener) follow at
// their connection cap: room is made from the connection that has held its slot longest without
// sending what it owes, and a request that has arrived whole counts as sent even while it waits
// unread in its socket, so that a client holding more connections than the cap locks nobody out.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>

namespace zt::net {

// How far a connection has come with what it owes: its head, then the body its head declares.
// The connection's reader counts every byte it takes from the socket; the counts are read by the
// accept loop while the reader works.
struct SlotProgress {
  static constexpr std::uint64_t kHeadOwed = std::numeric_limits<std::uint64_t>::max();

  std::chrono::steady_clock::time_point accepted = std::chrono::steady_clock::now();
  std::atomic<std::uint64_t> received{0};      // bytes taken from the socket so far
  std::atomic<std::uint64_t> owed{kHeadOwed};  // bytes in all once the body is whole; kHeadOwed: in its head

  void got(std::uint64_t bytes) { received.fetch_add(bytes); }
  // The head is whole; `buffered` of the bytes taken are past it, and `body` more make the body.
  void head_whole(std::uint64_t buffered, std::uint64_t body) {
    const std::uint64_t taken = received.load();
    owed.store(taken - std::min(taken, buffered) + body);
  }
  [[nodiscard]] bool head_done() const { return owed.load() != kHeadOwed; }
  [[nodiscard]] bool complete() const {
    const std::uint64_t end = owed.load();
    return end != kHeadOwed && received.load() >= end;
  }
};

// True while the connection on `fd` owes more than its socket already holds unread: a head that
// is waiting whole there (its blank line within `head_limit` bytes, with the body its
// Content-Length declares) or the rest of a body that has all arrived count as sent. The
// descriptor must stay the connection's own for the call (the servers close theirs under the
// lock they call this under).
[[nodiscard]] bool still_owes(int fd, const SlotProgress& progress, std::size_t head_limit = 16384);

// Of the connections in [first, last), the one to close for room: the one accepted first among
// those that still owe, skipping those `skip` says to; `last` when none does. `fd_of` and
// `progress_of` read a connection's descriptor and its progress.
template <class It, class Skip, class FdOf, class ProgressOf>
It room_from(It first, It last, Skip skip, FdOf fd_of, ProgressOf progress_of) {
  It oldest = last;
  for (It it = first; it != last; ++it) {
    if (skip(*it)) continue;
    const SlotProgress& progress = progress_of(*it);
    if (oldest != last && progress_of(*oldest).accepted <= progress.accepted) continue;
    if (still_owes(fd_of(*it), progress)) oldest = it;
  }
  return oldest;
}

}  // namespace zt::net
