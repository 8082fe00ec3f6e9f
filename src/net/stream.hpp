// Byte streams with time-outs: the transport under WebSocket sessions and the local servers.
//
// Every blocking call takes a time-out and waits with poll(), so a connection loop stays responsive
// to its stop check. A read that times out is not an error: it says "nothing yet, go on".
//
// Failures carry an "io.*" key and the human-readable cause in the argument "error" (the system's
// text, the TLS library's text or the protocol problem); callers put that text into their own
// message ("points.offline" {error}). Use `io_error_text()` to get it.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace zt::net {

using Millis = std::chrono::milliseconds;

struct ReadResult {
  enum class Kind { data, timed_out, closed } kind = Kind::data;
  std::size_t size = 0;  // bytes read when kind is data (never 0 then)
};

class Stream {
 public:
  virtual ~Stream() = default;
  // Reads what is available, waiting at most `timeout` for the first byte.
  [[nodiscard]] virtual Result<ReadResult> read_some(std::span<char> buffer, Millis timeout) = 0;
  // Writes every byte or fails; `timeout` bounds each wait for the socket to take more.
  [[nodiscard]] virtual Status write_all(std::string_view bytes, Millis timeout) = 0;
  // Closes the connection (a TLS close notify first where there is one). Idempotent.
  virtual void close() = 0;
};

// The detail text of a failure from this layer (its "error" argument, else its key).
[[nodiscard]] std::string io_error_text(const Fail& failure);

Fail io_fail(std::string key, std::string error);

}  // namespace zt::net
