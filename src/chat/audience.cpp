/*
 * Decides whether a chat message's author passes a rule, trying what the message and settings
 * already tell before anything that may need Twitch. Only a follower rule with an unknown follow
 * state reaches the look-up, which answers from a shared cache or sends a request. Tokens renewed
 * during that request are written back to the live settings afterwards. The cache's mutex is held
 * for the map alone, never across the request.
 */
#include "chat/audience.hpp"

#include <algorithm>

#include "core/url_text.hpp"
#include "zav/i18n/i18n.hpp"

namespace zt::chat {

// Only A to Z are folded, so the bytes of UTF-8 letters compare exactly and the locale plays no
// part.
bool equal_ascii_case(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() &&
         std::ranges::equal(a, b, [&](char x, char y) { return lower(x) == lower(y); });
}

// The lock is taken twice, around the read and around the write. Two threads that miss the same
// viewer at once therefore both ask, and the later answer replaces the earlier.
std::expected<FollowDays, std::string> lookup_follower(AudienceServices& services, records::Auth& auth,
                                                       const std::string& user_id) {
  {
    std::lock_guard lock(services.follower_cache.mutex);
    auto found = services.follower_cache.entries.find(user_id);
    if (found != services.follower_cache.entries.end() &&
        services.clock.now() - found->second.fetched < kFollowerFresh) {
      return found->second.days;
    }
  }
  if (!services.followers_request) return std::unexpected(i18n::tr("voice.need_twitch"));
  auto body = services.followers_request(
      auth, "channels/followers?broadcaster_id=" + percent_encode(auth.broadcaster_id) +
                "&user_id=" + percent_encode(user_id));
  if (!body) return std::unexpected(std::move(body).error());
  // An answer without the follower list says nothing about the viewer: it is a failure, not
  // "does not follow", and is not kept.
  const json::Value* data = body->is_object() ? body->find("data") : nullptr;
  if (!data || !data->is_array()) {
    return std::unexpected(i18n::tr("twitch.bad_answer", {{"error", "no \"data\" list"}}));
  }
  // Stays empty for an empty list, and also when the date is missing or can't be read; each of
  // these is cached as "does not follow".
  FollowDays days;
  if (!data->as_array().empty()) {
    if (const json::Value* at = data->as_array().front().find("followed_at"); at && at->is_string()) {
      if (services.days_since_date) days = services.days_since_date(at->as_string());
    }
  }
  std::lock_guard lock(services.follower_cache.mutex);
  auto& entries = services.follower_cache.entries;
  // Read again after the request, so the 600 s count from the answer and not from the question.
  const platform::MonotonicTime now = services.clock.now();
  // The sweep waits until the map holds more than 2000 entries and removes stale ones only, so
  // fresh entries can push it beyond that size.
  if (entries.size() > kFollowerCacheStale) {
    std::erase_if(entries, [&](const auto& entry) { return now - entry.second.fetched >= kFollowerFresh; });
  }
  entries.insert_or_assign(user_id, FollowerCache::Entry{days, now});
  return days;
}

std::expected<bool, std::string> who_allows(AudienceServices& services, const records::Config& settings,
                                            const records::Who& rule, const ChatMessage& message) {
  if (message.broadcaster || rule.everyone) return true;
  if (std::ranges::any_of(rule.users,
                          [&](const std::string& user) { return equal_ascii_case(user, message.login); })) {
    return true;
  }
  if (rule.moderators && message.moderator) return true;
  if (rule.vip && message.vip) return true;
  if (rule.subscribers && message.subscriber && message.sub_months >= rule.min_sub_months) return true;
  // 0 switches the streak rule off; without this test any viewer with a stored streak would pass.
  if (rule.min_streak > 0) {
    auto streak = settings.streaks.find(message.user_id);
    if (streak != settings.streaks.end() && streak->second.value >= rule.min_streak) return true;
  }
  if (!rule.followers) return false;
  if (const auto* following = std::get_if<Following>(&message.follow)) {
    return following->days >= static_cast<std::int64_t>(rule.min_follow_days);
  }
  if (std::holds_alternative<NotFollowing>(message.follow)) return false;

  // The look-up may renew the tokens in this copy; `before` keeps the old ones to tell whether it
  // did.
  records::Auth auth = settings.twitch_auth;
  if (auth.access.empty()) return std::unexpected(i18n::tr("voice.need_twitch"));
  const records::Auth before = auth;
  auto days = lookup_follower(services, auth, message.user_id);
  if (!days) return std::unexpected(std::move(days).error());
  if (auth.access != before.access) {
    // Only the sign-in the look-up started from is replaced: a sign-out or a newer sign-in made
    // meanwhile stays.
    const Status saved = services.config.change_and_save([&](records::Config& live) {
      if (live.twitch_auth.refresh != before.refresh) return false;
      live.twitch_auth = auth;
      return true;
    });
    if (services.token_saved) services.token_saved(saved);
  }
  // The outer value is empty for a viewer who doesn't follow, so they are refused even when 0 days
  // are asked for, while a follower of 0 days passes.
  return *days && **days >= static_cast<std::int64_t>(rule.min_follow_days);
}

}  // namespace zt::chat
