// The maker's web service as game integration calls it: JSON over HTTPS with the bearer access
// token (sent to the service's own host only) and "accept-language" set to the interface language.
// Failures are display texts in the interface language; they end up in "ai.error" and in the
// catalogue download's result.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "codec/json/value.hpp"
#include "shared/http/client.hpp"

namespace zt::ai {

// The service's answers are a games list, a game's catalogue or a picked intent: JSON of some
// hundred kilobytes at most. Longer ones fail with "ai.service.too_large" {limit}.
inline constexpr std::size_t kMostAnswerBytes = std::size_t(8) << 20;

class MakerService {
 public:
  // `client` decides the time limits (the intent picker's has a total of 12 s); `base_url` is the
  // service's address without a trailing '/'; `token` gives the current bearer token ("" for none).
  MakerService(std::shared_ptr<const http::Client> client, std::string base_url,
               std::function<std::string()> token);

  // The answer's body when its status is 2xx. `should_stop`, asked while the request waits, ends it
  // early (the program is ending).
  [[nodiscard]] std::expected<std::string, std::string> get_text(
      std::string_view path, std::function<bool()> should_stop = {}) const;
  // The answer parsed as JSON.
  [[nodiscard]] std::expected<json::Value, std::string> get(std::string_view path,
                                                            std::function<bool()> should_stop = {}) const;
  [[nodiscard]] std::expected<json::Value, std::string> post(std::string_view path,
                                                             const json::Value& body) const;

 private:
  [[nodiscard]] std::expected<std::string, std::string> send(http::Request request) const;

  std::shared_ptr<const http::Client> client_;
  std::string base_url_;
  std::string host_;
  std::function<std::string()> token_;
};

// Percent-encodes everything but the unreserved characters (RFC 3986 §2.3): one path segment.
[[nodiscard]] std::string percent_encode_segment(std::string_view text);

}  // namespace zt::ai
