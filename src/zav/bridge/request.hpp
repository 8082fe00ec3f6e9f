// The bridge's request head: the line reader, the head parser and the checks every request passes.
//
// A head is read a byte at a time from a buffered reader, so the socket is still read in large
// pieces while no byte past the head is ever lost to the body. The parser itself is a pure state
// machine over bytes (`BridgeHeadParser`); `bridge_read_request` only feeds it.
//
// Limits: a line of 16384 bytes without its line feed, or a head (request line and header lines,
// line ends and the final empty line included) above 16384 bytes, ends the request; so do a line
// that is not UTF-8 and a request line of fewer than two words.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/slots.hpp"
#include "net/stream.hpp"

namespace zt::bridge {

inline constexpr std::size_t kMaxLine = 16384;
inline constexpr std::size_t kMaxHead = 16384;
inline constexpr std::size_t kReaderBuffer = 8192;

struct BridgeRequest {
  std::string method;
  std::string target;  // path and query as sent, not decoded
  // In arrival order, names and values trimmed, duplicates kept.
  std::vector<std::pair<std::string, std::string>> headers;
};

// Bytes from a stream through an 8192-byte buffer; every wait for more is bounded by `timeout`, and
// while a deadline is set, by that too. One thread owns a reader.
class BufferedReader {
 public:
  using Deadline = std::chrono::steady_clock::time_point;

  BufferedReader(net::Stream& stream, net::Millis timeout) : stream_(stream), timeout_(timeout) {}

  // From now on no read waits past `deadline` (nothing: no deadline).
  void set_deadline(std::optional<Deadline> deadline) { deadline_ = deadline; }
  // From now on every byte taken from the stream is counted into `progress` (nothing: none).
  void count_into(net::SlotProgress* progress) { progress_ = progress; }
  // The bytes taken from the stream and not read yet.
  [[nodiscard]] std::size_t buffered() const { return end_ - at_; }

  // The next byte; nothing on a time-out, the end of the stream or a read error.
  [[nodiscard]] std::optional<char> next_byte();
  // Exactly `count` bytes, buffered ones first; nothing when the stream ends or stalls first.
  [[nodiscard]] std::optional<std::string> read_exact(std::size_t count);

 private:
  [[nodiscard]] bool fill();

  net::Stream& stream_;
  net::Millis timeout_;
  std::optional<Deadline> deadline_;
  net::SlotProgress* progress_ = nullptr;
  std::string buffer_ = std::string(kReaderBuffer, '\0');
  std::size_t at_ = 0;
  std::size_t end_ = 0;
};

// The head as bytes arrive. `feed` takes one byte and says whether the head needs more, is done
// (the request is then in `request()`) or failed; after either end it must not be fed again.
class BridgeHeadParser {
 public:
  enum class Step : std::uint8_t { more, done, failed };

  [[nodiscard]] Step feed(char byte);
  [[nodiscard]] BridgeRequest& request() { return request_; }

 private:
  [[nodiscard]] Step end_line();

  BridgeRequest request_;
  std::string line_;
  std::size_t head_bytes_ = 0;
  bool have_request_line_ = false;
};

// One line up to and including its line feed (returned with it); nothing at 16384 bytes without
// one, at the end of the stream, on a read failure or time-out, and for a line that is not UTF-8.
[[nodiscard]] std::optional<std::string> bridge_read_line(BufferedReader& reader);

// The request head; nothing when it cannot be read (see the limits above), or when it is not whole
// by `deadline` (the connection's accept plus the head time-out: a client that connects and waits
// before its first byte uses up its own time). The reader keeps no deadline afterwards.
[[nodiscard]] std::optional<BridgeRequest> bridge_read_request(BufferedReader& reader,
                                                               BufferedReader::Deadline deadline);
// The same with `head_timeout` from now.
[[nodiscard]] std::optional<BridgeRequest> bridge_read_request(BufferedReader& reader,
                                                               net::Millis head_timeout = net::Millis(10000));

// The value of the first header named `name`, ASCII case ignored.
[[nodiscard]] std::optional<std::string_view> bridge_header_value(const BridgeRequest& request,
                                                                  std::string_view name);

// True when a header of that name is present at all.
[[nodiscard]] bool bridge_has_header(const BridgeRequest& request, std::string_view name);

struct CheckFailure {
  int status = 0;
  std::string message;
  friend bool operator==(const CheckFailure&, const CheckFailure&) = default;
};

// The checks in front of every route: no Origin (403 "origin not allowed"), the exact loopback
// Host with this port (403 "wrong host"), and the bearer key (401 "bad key"), compared in a time
// that does not depend on where a wrong key differs.
[[nodiscard]] std::optional<CheckFailure> bridge_check_request(const BridgeRequest& request,
                                                               std::uint16_t port, std::string_view key);

// Whether the first Host header is exactly "127.0.0.1:<port>".
[[nodiscard]] bool bridge_host_is_ours(const BridgeRequest& request, std::uint16_t port);

// Equal texts, in a time that depends only on the lengths.
[[nodiscard]] bool constant_time_equal(std::string_view a, std::string_view b);

}  // namespace zt::bridge
