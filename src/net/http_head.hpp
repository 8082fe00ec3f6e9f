// HTTP/1.1 message heads: gathering the bytes up to the blank line, and reading the start line and
// header fields. Pure functions over bytes; sockets and time-outs live in the stream layer.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"

namespace zt::net {

// Gathers a head of at most `limit` bytes. Bytes after the blank line belong to the body (or the
// WebSocket frames) and stay available as `rest()`.
class HeadCollector {
 public:
  explicit HeadCollector(std::size_t limit) : limit_(limit) {}
  // True once the blank line has arrived; "io.protocol" when the head grows past the limit.
  [[nodiscard]] Result<bool> feed(std::string_view bytes);
  [[nodiscard]] std::string_view head() const { return std::string_view(buffer_).substr(0, head_end_); }
  [[nodiscard]] std::string rest() const { return buffer_.substr(head_end_); }

 private:
  std::size_t limit_;
  std::string buffer_;
  std::size_t head_end_ = 0;
  bool done_ = false;
};

using HeaderFields = std::vector<std::pair<std::string, std::string>>;

// The value of the first field named `name` (ASCII case ignored).
[[nodiscard]] std::optional<std::string_view> header_value(const HeaderFields& fields, std::string_view name);
// True when a comma-separated field holds `token` (ASCII case ignored), as "Connection: keep-alive, Upgrade".
[[nodiscard]] bool header_has_token(const HeaderFields& fields, std::string_view name,
                                    std::string_view token);

struct ResponseHead {
  int status = 0;
  std::string reason;
  HeaderFields fields;
};
struct RequestHead {
  std::string method;
  std::string target;
  HeaderFields fields;
};

// Both fail with "io.protocol" {error} for a malformed start line or field.
[[nodiscard]] Result<ResponseHead> parse_response_head(std::string_view head);
[[nodiscard]] Result<RequestHead> parse_request_head(std::string_view head);

[[nodiscard]] bool iequals(std::string_view a, std::string_view b);

}  // namespace zt::net
