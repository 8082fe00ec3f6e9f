// Who may use a voice command or the song requests: a message's author against a `Who` rule, most
// of it from the message alone; a follower rule may ask Twitch through the follower look-up, whose
// answers are kept 600 s per viewer.
//
// Thread rules: any thread, several at once. No lock is held while Twitch is asked.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "chat/message.hpp"
#include "codec/records/settings.hpp"
#include "platform/clock.hpp"
#include "shared/config/settings_store.hpp"

namespace zt::chat {

inline constexpr std::chrono::seconds kFollowerFresh{600};
inline constexpr std::size_t kFollowerCacheStale = 2000;

// One look-up's answer: the days followed, or nothing for "does not follow".
using FollowDays = std::optional<std::int64_t>;

struct FollowerCache {
  struct Entry {
    FollowDays days;
    platform::MonotonicTime fetched;
  };
  std::mutex mutex;
  std::map<std::string, Entry, std::less<>> entries;
};

// Helix GET channels/followers?broadcaster_id=&user_id= with the streamer's credentials, which it
// may renew (then `auth` holds the new tokens): the answer's body, or the error text.
using FollowersRequest =
    std::function<std::expected<json::Value, std::string>(records::Auth& auth, const std::string& path)>;

struct AudienceServices {
  platform::Clock& clock;
  FollowerCache& follower_cache;
  FollowersRequest followers_request;
  DaysSinceDate days_since_date;
  // The live settings, for renewed Twitch tokens.
  config::SettingsStore& config;
  // Told how each save of renewed tokens went (a failure signs the streamer out at the next start).
  std::function<void(const Status& saved)> token_saved{};
};

// The cached answer while fresh, else Twitch's; an error leaves the cache as it was.
[[nodiscard]] std::expected<FollowDays, std::string> lookup_follower(AudienceServices& services,
                                                                     records::Auth& auth,
                                                                     const std::string& user_id);

// True: allowed; false: refused; an error text when a needed follower look-up failed or was
// impossible ("voice.need_twitch").
[[nodiscard]] std::expected<bool, std::string> who_allows(AudienceServices& services,
                                                          const records::Config& settings,
                                                          const records::Who& rule,
                                                          const ChatMessage& message);

// ASCII letters without case, everything else exactly.
[[nodiscard]] bool equal_ascii_case(std::string_view a, std::string_view b);

}  // namespace zt::chat
