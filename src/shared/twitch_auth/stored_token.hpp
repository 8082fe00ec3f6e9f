// The Twitch sign-in shared through the keyring: the program's side of several programs using, and
// renewing, one access token.
//
// `load_twitch_token` runs only when Twitch has just refused the access token a request carried: it
// takes the newer token another program has stored meanwhile, or refreshes the stored one and writes
// it back, all inside one hold of the keyring's cross-process lock, so two programs refused at the
// same moment refresh once.
#pragma once

#include <cstdint>
#include <string_view>

#include "codec/json/value.hpp"
#include "codec/records/keyring_and_catalogue.hpp"
#include "codec/records/settings.hpp"
#include "core/result.hpp"
#include "zav/keyring/keyring.hpp"
#include "shared/twitch_auth/twitch_api.hpp"

namespace zt::twitch_auth {

using records::TwitchToken;

// The token to go on with for the account `user_id` of `client_id`, whose access `refused` Twitch
// has just refused; refreshed with `refresh_client_id`. Fails with "keyring.twitch_removed" when the
// keyring holds no readable token for the account (no request is made), with the lock's, the
// refresh's, the seal's and the store's failures as they are, and with "keyring.unreadable" when the
// result cannot be read back. Nothing is written before the refresh has worked, and nothing when the
// stored entry already holds the result.
[[nodiscard]] Result<TwitchToken> load_twitch_token(const keyring::Keyring& keyring, const TwitchApi& api,
                                                    std::string_view client_id, std::string_view user_id,
                                                    std::string_view refused,
                                                    std::string_view refresh_client_id);

// The token to store for a sign-in of the settings: `name` empty, `expires` and `updated` 0.
[[nodiscard]] TwitchToken copy_twitch_login(const records::Auth& auth);

// The stored form: an object of the eight members.
[[nodiscard]] json::Value serialize_twitch_token(const TwitchToken& token);
// The stored form read strictly (an object in any member order, or the array of the eight values);
// "keyring.unreadable" otherwise. The reader's own message is not passed on: it may quote a token.
[[nodiscard]] Result<TwitchToken> deserialize_twitch_token(const json::Value& value);

enum class TwitchTokenField : std::uint8_t {
  access,
  refresh,
  scopes,
  login,
  user_id,
  name,
  expires,
  updated,
  ignored
};
[[nodiscard]] TwitchTokenField twitch_token_field(std::string_view name);

}  // namespace zt::twitch_auth
