// What every Twitch request of the sign-in, the stored token and Helix goes through: the shared
// Twitch HTTP client (15 s a request), Twitch's identity and API addresses, and the clock.
//
// Set-up builds one from the Endpoints and the shared clients; tests point it at a loopback fake.
// Errors of this module are failures whose keys the catalogues translate:
//   "twitch.timeout"             a request ran into its time-out
//   "twitch.offline" {error}     any other failure to get an answer (resolve, connect, TLS, a header
//                                value with a control character)
//   "twitch.too_large" {limit}   an answer too large to be Twitch's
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
#include <mutex>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>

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

// The refresh tokens Twitch refused in this run (400 or 401 on the refresh grant). Such a sign-in is
// over until the streamer signs in again (a new sign-in brings a new refresh token): its refresh is
// never sent again, so a dead sign-in does not knock on Twitch's door with every request.
class RefusedRefreshes {
 public:
  [[nodiscard]] bool contains(std::string_view refresh) const;
  // Remembers it; the hook runs (outside the lock, on the caller's thread) when it is new.
  void add(std::string_view refresh);
  // Set-up's reaction to a sign-in that has just ended this way.
  void on_refused(std::function<void()> hook);

 private:
  mutable std::mutex mutex_;
  std::set<std::string, std::less<>> refused_;
  std::function<void()> hook_;
};

struct TwitchApi {
  std::shared_ptr<const http::Client> client;
  std::string id_url;     // "https://id.twitch.tv", no trailing '/'
  std::string helix_url;  // "https://api.twitch.tv/helix/"
  platform::Clock* clock = nullptr;
  PollTimings poll{};
  // Asked while a request runs; true ends it ("twitch.offline"). Empty: requests run to their end.
  std::function<bool()> should_stop{};
  // The end's stop. A request under way when it is raised ends at once, except a PATCH (a
  // fulfilment, a refund, a reward's pause: what settles viewers' points); what the end starts
  // itself runs on. Both then end at `should_stop` (the end's Twitch deadline).
  std::stop_token end{};
  // Shared by every copy of this set-up's api.
  std::shared_ptr<RefusedRefreshes> refused = std::make_shared<RefusedRefreshes>();
};

// True when the sign-in's refresh token was refused in this run.
[[nodiscard]] bool refresh_refused(const TwitchApi& api, std::string_view refresh);

// The answer of Twitch is a JSON document of a few kilobytes; anything far larger is not Twitch.
inline constexpr std::size_t kMaxAnswerBytes = 4u << 20;

// The message for a request that got no answer: "twitch.timeout" for a time-out, "twitch.too_large"
// for an answer past kMaxAnswerBytes, "twitch.offline" with the innermost cause for everything else.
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
