// What the program asks Twitch for at sign-in, and which Twitch application it signs in as.
#pragma once

#include <string>
#include <string_view>

namespace zt::twitch_auth {

// Moderation, chat and channel-points scopes, in the order Twitch shows them on its consent page.
inline constexpr std::string_view kFullScopes =
    "moderator:read:followers channel:read:redemptions channel:manage:redemptions user:read:chat channel:bot "
    "moderator:manage:banned_users moderator:manage:chat_messages moderator:manage:chat_settings "
    "moderator:manage:automod moderator:manage:automod_settings moderator:manage:blocked_terms "
    "moderator:manage:shield_mode moderator:manage:warnings moderator:read:chatters "
    "moderator:manage:unban_requests moderator:manage:announcements user:write:chat channel:moderate "
    "moderation:read moderator:read:moderators moderator:read:vips";
// What the channel-points rewards, the roulette's poll and the event actions need.
inline constexpr std::string_view kBasicScopes =
    "moderator:read:followers channel:read:redemptions channel:manage:redemptions channel:manage:polls "
    "channel:read:subscriptions bits:read";

// The words of `first` then those of `second` (split on Unicode white space), each kept at its first
// occurrence, joined with single spaces.
[[nodiscard]] std::string merge_scopes(std::string_view first, std::string_view second);

// The scope text every device-code request sends.
[[nodiscard]] std::string sign_in_scopes();

// The configured client id without white space around it; `built_in` when nothing remains.
[[nodiscard]] std::string twitch_client_id(std::string_view configured, std::string_view built_in);

}  // namespace zt::twitch_auth
