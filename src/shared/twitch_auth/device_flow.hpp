// Twitch's OAuth device-code sign-in and the refresh of an access token, on Twitch's identity host
// (/oauth2/device, /oauth2/token; "Device Code Grant Flow" in Twitch's authentication guide).
//
// Every call blocks its thread for up to one request (15 s), the poll for the code's whole
// lifetime; several may run at once. Nothing here touches the settings, the keyring or a window.
// Failure keys: twitch_api.hpp.
#pragma once

#include <functional>
#include <string_view>

#include "codec/records/keyring_and_catalogue.hpp"
#include "codec/records/payload_records.hpp"
#include "core/result.hpp"
#include "shared/twitch_auth/twitch_api.hpp"

namespace zt::twitch_auth {

using records::DeviceCode;
using records::TwitchToken;

// Asks for a device code. Twitch's own refusal is "twitch.says" {message}.
[[nodiscard]] Result<DeviceCode> twitch_device_start(const TwitchApi& api, std::string_view client_id,
                                                     std::string_view scopes);

// Polls until the streamer approved the code, then looks the user up. `keep_going` is asked at the
// start of every cycle (false: "twitch.login_timeout", as for the deadline) and before every step
// of a wait (false: "twitch.login_cancelled").
[[nodiscard]] Result<TwitchToken> twitch_device_poll(const TwitchApi& api, std::string_view client_id,
                                                     const DeviceCode& code, std::string_view scopes,
                                                     const std::function<bool()>& keep_going);

// A new access token for a refresh token; any refusal is "twitch.login_expired". A refusal with 400
// or 401 is remembered in `api.refused`, and a refresh token found there is not sent again.
[[nodiscard]] Result<TwitchToken> twitch_refresh(const TwitchApi& api, std::string_view client_id,
                                                 std::string_view refresh_token);

}  // namespace zt::twitch_auth
