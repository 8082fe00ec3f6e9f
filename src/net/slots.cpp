/*
 * Decides whether a connection still owes request bytes, counting those the kernel holds unread as
 * sent. The reader's progress counters are asked first, then the socket's unread count, and the
 * bytes themselves are looked at only while nothing of the head has been taken. A query that fails
 * or finds nothing counts as still owing.
 */
#include "net/slots.hpp"

#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <optional>
#include <string_view>

namespace zt::net {
namespace {

// A prefix match: only `text` is folded, so `lower` has to be in lower case already.
bool same_letters(std::string_view text, std::string_view lower) {
  if (text.size() < lower.size()) return false;
  for (std::size_t i = 0; i < lower.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// The length a head declares for its body (0 without one); nothing when it does not read.
std::optional<std::uint64_t> declared_body(std::string_view head) {
  constexpr std::string_view kName = "content-length:";
  // Starting at the first newline skips the request line.
  std::size_t at = head.find('\n');
  while (at != std::string_view::npos) {
    const std::string_view line = head.substr(at + 1, head.find('\n', at + 1) - at - 1);
    if (same_letters(line, kName)) {
      std::string_view digits = line.substr(kName.size());
      while (!digits.empty() && (digits.front() == ' ' || digits.front() == '\t' || digits.front() == '+'))
        digits.remove_prefix(1);
      std::uint64_t value = 0;
      const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
      // No digits, or a number too large for 64 bits, gives nothing, which still_owes takes as
      // owing.
      if (error != std::errc() || end == digits.data()) return std::nullopt;
      return value;
    }
    at = head.find('\n', at + 1);
  }
  return 0;
}

}  // namespace

bool still_owes(int fd, const SlotProgress& progress, std::size_t head_limit) {
  if (progress.complete()) return false;
  int waiting = 0;
  if (::ioctl(fd, FIONREAD, &waiting) != 0 || waiting <= 0) return true;
  const auto unread = static_cast<std::uint64_t>(waiting);
  // With 150 owed and 120 received, 30 unread bytes settle the debt and 29 do not.
  if (progress.head_done()) return progress.received.load() + unread < progress.owed.load();
  // A head is read from its first byte on: one that waits whole starts at the socket's next byte.
  if (progress.received.load() > 0) return true;
  std::array<char, 16384> peeked;
  const std::size_t want = std::min({peeked.size(), head_limit, static_cast<std::size_t>(unread)});
  // Peeking leaves the bytes for the connection's reader; MSG_DONTWAIT returns at once if it has
  // taken them since the count.
  const ssize_t got = ::recv(fd, peeked.data(), want, MSG_PEEK | MSG_DONTWAIT);
  if (got <= 0) return true;
  const std::string_view head(peeked.data(), static_cast<std::size_t>(got));
  const std::size_t end = head.find("\r\n\r\n");
  if (end == std::string_view::npos) return true;
  const auto body = declared_body(head.substr(0, end + 2));
  // With the blank line at 96 and a body of 20, 120 unread bytes are enough.
  return !body || unread < end + 4 + *body;
}

}  // namespace zt::net
