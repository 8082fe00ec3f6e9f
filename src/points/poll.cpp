/*
 * Runs the timed look for redemptions that the live roads missed. The loop rests, then a tick
 * checks the settings and the sign-in, works out the route, takes any pending request and lets
 * `poll_due` decide; a due tick walks every watched reward page by page. `PollTickState` lives on
 * the loop's own stack and needs no lock, while the flags shared with other threads are atomic.
 */
#include "points/poll.hpp"

#include <algorithm>

#include "ai/key_actions.hpp"
#include "core/url_text.hpp"
#include "points/redemption.hpp"
#include "shared/twitch_auth/time_stamps.hpp"
#include "zav/i18n/i18n.hpp"

namespace zt::points {
namespace {

using namespace std::chrono_literals;

// The music condition is repeated in `poll_redemptions`; keep the two alike, or a tick skips a
// reward that should be asked for.
bool redemptions_wanted(const records::Config& config) {
  const auto actions = ai::all_key_actions(config);
  return std::ranges::any_of(actions, [](const ai::KeyActionRef& ref) { return ref.action->points_on; }) ||
         (config.music.enabled && config.music.points.on);
}

}  // namespace

// A relay label wins even while the state is "online", so polling by time goes on under a relay.
std::string poll_route(const std::optional<std::string>& relay_label, std::string_view points_state) {
  if (relay_label) return *relay_label;
  return points_state == "online" ? "ws" : "none";
}

// Stores the route but not the poll's time: a caller that gets true must set `last_poll` itself. A
// fresh state's "" differs from "ws", so the first tick is due there too.
bool poll_due(PollTickState& tick, const std::string& route, bool requested, platform::MonotonicTime now) {
  const bool changed = route != tick.route;
  bool due = requested || changed;
  if (route != "ws") due = due || !tick.last_poll || now - *tick.last_poll >= kPollEvery;
  tick.route = route;
  return due;
}

void start_points_poll_thread(PointsApp& app) {
  // The exchange lets just one of several concurrent callers go on to spawn.
  if (app.services.flags.poll_started.exchange(true)) return;
  // A poll that could not start is tried again by the next restart.
  if (!app.spawn("points-poll", [&app] { points_poll_loop(app); })) app.services.flags.poll_started = false;
}

void points_poll_loop(PointsApp& app) {
  // The rest comes first, so the first tick runs 500 ms after the start; a stop or the program's
  // end makes `rest` false and ends the loop.
  PollTickState tick;
  while (app.rest(kPollTick)) points_poll_tick(app, tick);
}

void points_poll_tick(PointsApp& app, PollTickState& tick) {
  PointsServices& services = app.services;
  // Both early returns come before the request flag is taken, so a request made meanwhile waits
  // for a later tick.
  if (!services.helix.settings.read(redemptions_wanted)) return;
  if (!points_credentials(services.helix)) return;
  const std::optional<std::string> label =
      services.chat_source_label ? services.chat_source_label() : std::nullopt;
  const std::string route =
      poll_route(label, services.points_state ? services.points_state() : std::string());
  // Read and cleared in one step, before the poll: a request raised while the poll runs is kept
  // for the next tick.
  const bool requested = services.flags.poll_requested.exchange(false);
  const platform::MonotonicTime now = services.clock.now();
  if (!poll_due(tick, route, requested, now)) return;
  // Set before the outcome is known, so a failing poll also waits its 10 s instead of running
  // again at every 500 ms tick.
  tick.last_poll = now;
  Status polled = poll_redemptions(app);
  if (polled) {
    tick.last_error.clear();
    return;
  }
  std::string text = i18n::tr_within(polled.error());
  // A repeat of the last failure stays out of the feed; a different text, or the same one after a
  // success, is logged.
  if (text == tick.last_error) return;
  if (services.log) services.log("error", i18n::tr("points.poll_failed", {{"error", text}}));
  tick.last_error = std::move(text);
}

Status poll_redemptions(PointsApp& app) {
  PointsServices& services = app.services;
  const std::optional<TwitchCredentials> credentials = points_credentials(services.helix);
  // A missing sign-in counts as success, so it never reaches the feed as a failed poll.
  if (!credentials) return ok();
  const std::vector<std::string> rewards = services.helix.settings.read([](const records::Config& c) {
    const auto actions = ai::all_key_actions(c);
    const bool music = c.music.enabled && c.music.points.on;
    return ai::watched_reward_ids(
        actions, music ? std::optional<std::string_view>(c.music.points.reward_id) : std::nullopt);
  });
  const std::int64_t now = services.clock.unix_ms() / 1000;
  const auto start = static_cast<std::int64_t>(services.intake.start_time);
  for (const std::string& reward : rewards) {
    // The newest first: old unfulfilled redemptions must not hide the new ones. Twitch gives 50 a
    // page; more outstanding than that are found through its cursor, a bounded number of pages on.
    const std::string first_page = "/channel_points/custom_rewards/redemptions?broadcaster_id=" +
                                   percent_encode(credentials->auth.broadcaster_id) +
                                   "&reward_id=" + percent_encode(reward) +
                                   "&status=UNFULFILLED&sort=NEWEST&first=50";
    std::string path = first_page;
    for (int page = 0; page < kPollPages; ++page) {
      json::Value answer = ZT_TRY(helix_call(services.helix, "GET", path));
      const json::Value* data = answer.find("data");
      if (data == nullptr || !data->is_array()) break;
      // Newest first: once one is older than the window, the pages after it are too.
      bool older_follow = false;
      for (const json::Value& redemption : data->as_array()) {
        const json::Value* at = redemption.find("redeemed_at");
        if (at == nullptr || !at->is_string()) continue;
        const std::optional<std::int64_t> t = twitch_auth::rfc3339_to_unix(at->as_string());
        if (!t) continue;
        // With `now` at 1000, a time of 820 is 180 s old and taken, 819 is dropped. A time ahead
        // of the clock gives a negative age and passes.
        if (*t < start || now - *t > kPollWindowSeconds) {
          older_follow = true;
          continue;
        }
        handle_redemption(app, redemption, RedemptionSource::poll);
      }
      const json::Value* cursor = answer.find("pagination");
      cursor = cursor != nullptr ? cursor->find("cursor") : nullptr;
      if (older_follow || cursor == nullptr || !cursor->is_string() || cursor->as_string().empty()) break;
      // Built from `first_page` each time, so cursors replace one another instead of piling up.
      path = first_page + "&after=" + percent_encode(cursor->as_string());
    }
  }
  return ok();
}

}  // namespace zt::points
