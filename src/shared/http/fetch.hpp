// One GET collected in memory (or handed to a sink), for the updater: the answer's status and body whatever
// the status, each body piece told as it arrives with the announced Content-Length, a cap on the body, https
// only, and a connect and a stall time-out (no byte for that long) rather than a total one.
//
// Thread rules: any thread; each call has its own connection.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace zt::http {

struct FetchRequest {
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  std::chrono::milliseconds connect_timeout{15000};
  std::chrono::milliseconds stall_timeout{60000};
  std::chrono::milliseconds total_timeout{0};  // 0: none
  // 0: no cap. An answer whose Content-Length is above it ends at once; a body that grows past it
  // ends there.
  std::uint64_t max_bytes = 0;
  // Each body piece's length, and the Content-Length when the answer gave a number.
  std::function<void(std::uint64_t piece, std::optional<std::uint64_t> content_length)> on_piece;
  // When set, the body goes here piece by piece instead of into the answer's `body` (left empty), so
  // a large one never sits in memory; `on_body_restart` comes first when a redirect's answer starts
  // the body afresh. False from `on_body` ends the request (its failure: "the answer could not be
  // stored").
  std::function<bool(std::string_view piece)> on_body;
  std::function<void()> on_body_restart;
  std::string ca_file;  // tests: the roots to trust instead of the system's
  // Asked about every second while the request runs; true ends it.
  std::function<bool()> should_stop;
  // The end's stop: it cuts the name lookup at once and the transfer within a second; once raised,
  // nothing is fetched.
  std::stop_token stop{};
};

struct FetchAnswer {
  long status = 0;
  std::string body;
  std::optional<std::uint64_t> content_length;
};

// The failure's text when no answer came, the cap was passed or the server went quiet.
[[nodiscard]] std::expected<FetchAnswer, std::string> fetch(const FetchRequest& request);

}  // namespace zt::http
