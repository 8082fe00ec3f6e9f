// What became of the saves of renewed Twitch tokens, for the whole program: every path that writes
// renewed tokens back (the channel points, the rewards, the roulette, the follower look-up, the
// music's chat replies) reports here, so one cause gives one feed line however many paths meet it.
//
// Thread rules: any thread; the cause is taken under its own lock.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "core/result.hpp"

namespace zt::twitch_auth {

struct TokenSaveReport {
  std::mutex mutex;
  // The cause of the last renewed sign-in that could not be saved; empty once a save succeeded.
  std::string last_cause;
};

// The feed line for a save's outcome ("points.token_not_saved" {error}, kind "error"): only for a
// failure whose cause differs from the last one told; a success clears it, so the next failure is
// told again. Twitch has already taken the old refresh token: a renewal that stays unsaved signs the
// streamer out at the next start, which is why the feed must say so.
[[nodiscard]] std::optional<std::string> token_save_line(TokenSaveReport& report, const Status& saved);

}  // namespace zt::twitch_auth
