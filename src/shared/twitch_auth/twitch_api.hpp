// What every Twitch request of the sign-in, the stored token and Helix goes through: the shared
// Twitch HTTP client (15 s a request), Twitch's identity and API addresses, and the clock.
//
// Set-up builds one from the Endpoints and the shared clients; tests point it at a loopback fake.
// Errors of this module are failures whose keys the catalogues translate:
//   "twitch.timeout"             a request ran into its time-out
//   "twitch.offline" {error}     any other failure to get an answer (resolve, connect, TLS, a header
//                                value with a control character, an answer too large to be Twitch's)
//   "twitch.says" {message}      Twitch refused the sign-in with its own message
//   "twitch.bad_answer" {error}  the device endpoint's answer is not JSON
//   "twitch.message" {message}   Helix refused a request with its own message
//   "twitch.answered" {status}   Helix refused a request without one
//   "twitch.login_expired", "twitch.login_timeout", "twitch.login_cancelled"
// No token ever reaches a message.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "core/result.hpp"
#include "platform/clock.hpp"
#include "shared/http/client.hpp"

namespace zt::twitch_auth {

// The device poll's waits: `interval` seconds of `second` each, cut into `step`s between which a
// stop is noticed. Tests shorten both in the same ratio.
struct PollTimings {
  std::chrono::milliseconds second{1000};
  std::chrono::milliseconds step{100};
};

struct TwitchApi {
  std::shared_ptr<const http::Client> client;
  std::string id_url;     // "https://id.twitch.tv", no trailing '/'
  std::string helix_url;  // "https://api.twitch.tv/helix/"
  platform::Clock* clock = nullptr;
  PollTimings poll{};
  // Asked while a request runs; true ends it ("twitch.offline"). Empty: requests run to their end.
  std::function<bool()> should_stop{};
};

// The answer of Twitch is a JSON document of a few kilobytes; anything far larger is not Twitch.
inline constexpr std::size_t kMaxAnswerBytes = 4u << 20;

// The message for a request that got no answer: "twitch.timeout" for a time-out, "twitch.offline"
// with the innermost cause for everything else.
[[nodiscard]] Fail twitch_error_text(const Fail& transport);

// Sends a request through the Twitch client with the answer's size bounded; a failure to get an
// answer is already the message of twitch_error_text.
[[nodiscard]] Result<http::Response> send_to_twitch(const TwitchApi& api, http::Request request);

// The form body "name=value&..." with both sides percent-encoded.
[[nodiscard]] std::string form_body(
    std::initializer_list<std::pair<std::string_view, std::string_view>> fields);

// Percent-encodes everything but the unreserved characters (RFC 3986 §2.3): one query value.
[[nodiscard]] std::string query_value(std::string_view text);

// True when the text holds a byte below 32 other than tab, or 127: a header value that could end
// its header line or mean something else to a peer.
[[nodiscard]] bool has_control_character(std::string_view text);

}  // namespace zt::twitch_auth
