// The streamer's Twitch sign-in as everything of channel points and EventSub uses it: credentials
// only while the sign-in holds both channel-points scopes, and the one Helix call that carries them
// and writes renewed tokens back into the settings.
//
// Thread rules: any thread; many calls may run at once. The settings mutex is held only to copy
// the sign-in and for the compare-and-set of renewed tokens, never across a request.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "codec/json/value.hpp"
#include "codec/records/settings.hpp"
#include "core/result.hpp"
#include "shared/config/settings_store.hpp"
#include "shared/twitch_auth/helix.hpp"
#include "shared/twitch_auth/token_saves.hpp"
#include "shared/twitch_auth/twitch_api.hpp"
#include "zav/keyring/keyring.hpp"

namespace zt::points {

inline constexpr std::string_view kReadRedemptions = "channel:read:redemptions";
inline constexpr std::string_view kManageRedemptions = "channel:manage:redemptions";

struct TwitchCredentials {
  std::string client_id;
  records::Auth auth;
};

// The program's one record of renewed sign-ins that could not be saved (set-up hands every context
// the same one), so that the feed tells each cause once rather than on every call or path.
using TokenSaveReport = twitch_auth::TokenSaveReport;

// What the Helix calls of channel points reach. Set-up builds one; tests point `api` at the fake.
struct PointsContext {
  config::SettingsStore& settings;
  const twitch_auth::TwitchApi& api;
  // Null when the keyring folder is not known.
  const keyring::Keyring* keyring = nullptr;
  std::string built_in_client_id;
  // A feed line (kind, translated text): renewed tokens that could not be saved ("points.token_not_saved"
  // {error}, kind "error"), once per cause until a save succeeds again. Empty: not told.
  std::function<void(std::string_view kind, std::string text)> log{};
  std::shared_ptr<TokenSaveReport> save_report = std::make_shared<TokenSaveReport>();
};

// True when `access` is set and the scopes hold both channel-points scopes.
[[nodiscard]] bool has_points_access(const records::Auth& auth);

// The credentials from a copy of the settings; none without points access, and none once Twitch
// refused to renew the sign-in (until a new one).
[[nodiscard]] std::optional<TwitchCredentials> points_credentials(const PointsContext& context);

// An authorised Helix request; `path` starts with '/' and carries its query (values percent-encoded
// by the caller). Fails with "points.no_login" without credentials (nothing is sent), else as
// `twitch_request`. Renewed tokens replace the settings' sign-in only while its `refresh` is still
// the one this call started with, and are saved without a "config" event.
[[nodiscard]] Result<json::Value> helix_call(const PointsContext& context, std::string_view method,
                                             std::string_view path,
                                             const std::optional<json::Value>& body = std::nullopt);

// As `helix_call`, with Twitch's answer as it came (any status), for callers that decide on the
// status and the rate-limit headers themselves.
[[nodiscard]] Result<twitch_auth::HelixAnswer> helix_call_answer(
    const PointsContext& context, std::string_view method, std::string_view path,
    const std::optional<json::Value>& body = std::nullopt);

}  // namespace zt::points
