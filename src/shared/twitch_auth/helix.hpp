// Authorised requests to Twitch's Helix API ("Twitch API reference"): one request with the client id
// and the streamer's access token, the form the features use (one renewal of the token when Twitch
// answers 401), and a chat message in the streamer's channel.
//
// The access token goes only to the API host: a path that is a whole https address is requested
// only when its host is that host. Every call blocks its thread for at most two requests and one
// renewal. Failure keys: twitch_api.hpp, and the renewal's (stored_token.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "codec/json/value.hpp"
#include "codec/records/settings.hpp"
#include "core/result.hpp"
#include "shared/twitch_auth/twitch_api.hpp"
#include "zav/keyring/keyring.hpp"

namespace zt::twitch_auth {

struct HelixAnswer {
  // (remaining, reset) from "ratelimit-remaining" and "ratelimit-reset", when both read as numbers.
  std::optional<std::pair<std::int64_t, std::int64_t>> rate;
  // "ratelimit-reset" alone (Unix seconds when the bucket is full again), when it reads as a number.
  std::optional<std::int64_t> reset;
  // Null for 204 and for a body that is not JSON.
  json::Value body;
  std::uint16_t status = 0;
};

// The address of a path: below the Helix base (joined with exactly one '/'), or the path itself when
// it is a whole https address.
[[nodiscard]] std::string helix_address(const TwitchApi& api, std::string_view path);

// One request. A client id or token holding a control character fails before anything is sent
// ("twitch.offline").
[[nodiscard]] Result<HelixAnswer> twitch_helix_request(const TwitchApi& api, std::string_view client_id,
                                                       std::string_view access, std::string_view method,
                                                       std::string_view path,
                                                       const std::optional<json::Value>& body = std::nullopt);

// The answer's body of a 2xx. On 401 the token is renewed once (through the shared keyring when
// `auth.shared` and a keyring is given, else with `auth.refresh`) and the request made again;
// `auth` then holds the new tokens (and scopes, when the renewal listed any), also when the second
// request fails. A failed renewal leaves `auth` as it was. Callers whose `auth` lives in the
// settings write a changed one back.
[[nodiscard]] Result<json::Value> twitch_request(const TwitchApi& api, const keyring::Keyring* keyring,
                                                 std::string_view client_id, records::Auth& auth,
                                                 std::string_view method, std::string_view path,
                                                 const std::optional<json::Value>& body = std::nullopt);

// As `twitch_request`, but every answer Twitch gave (any status) comes back as it is; only a
// request that got no answer, or a failed renewal, fails.
[[nodiscard]] Result<HelixAnswer> twitch_request_answer(
    const TwitchApi& api, const keyring::Keyring* keyring, std::string_view client_id, records::Auth& auth,
    std::string_view method, std::string_view path, const std::optional<json::Value>& body = std::nullopt);

// The failure for a refused answer: "twitch.message" {message} with Twitch's words, else
// "twitch.answered" {status}.
[[nodiscard]] Fail helix_refusal(const HelixAnswer& answer);

// Posts `text` (its first 450 characters) in the streamer's channel as the streamer. False, with no
// request, when the scopes lack "user:write:chat" or there is no broadcaster id.
[[nodiscard]] Result<bool> send_chat_message(const TwitchApi& api, const keyring::Keyring* keyring,
                                             std::string_view client_id, records::Auth& auth,
                                             std::string_view text);

// The first `count` Unicode scalar values of valid UTF-8 text.
[[nodiscard]] std::string_view first_characters(std::string_view text, std::size_t count);

}  // namespace zt::twitch_auth
