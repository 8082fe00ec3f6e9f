// The safety net under the live roads: a thread that asks Helix for the unfulfilled redemptions of
// every reward in use and hands the recent ones (at most 180 s old, none from before the start) to
// `handle_redemption`, which drops those already handled. It polls every 10 s while no live road is
// known to work, and only on request or on a change of road while EventSub is online.
//
// Also here: the rewards sync and pause threads around the rewards synchronisation (handed in as a
// callable), and the Helix rewards listing that finds a reward by its title.
//
// Thread rules: the poll thread starts once per process and runs until the intake stops.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "codec/json/value.hpp"
#include "core/result.hpp"
#include "platform/clock.hpp"
#include "points/points_app.hpp"

namespace zt::points {

inline constexpr auto kPollTick = std::chrono::milliseconds(500);
inline constexpr auto kPollEvery = std::chrono::seconds(10);
inline constexpr std::int64_t kPollWindowSeconds = 180;

// The poll thread's memory between ticks.
struct PollTickState {
  std::string route;  // "" before the first tick
  std::optional<platform::MonotonicTime> last_poll;
  std::string last_error;
};

// The road redemptions take now: the relay's label, "ws" while EventSub is online, else "none".
[[nodiscard]] std::string poll_route(const std::optional<std::string>& relay_label,
                                     std::string_view points_state);
// Whether this tick polls, remembering the route: on "ws" only on request or a change; elsewhere also
// on the first tick and every 10 s.
[[nodiscard]] bool poll_due(PollTickState& tick, const std::string& route, bool requested,
                            platform::MonotonicTime now);

// Starts the poll thread unless it has been started before.
void start_points_poll_thread(PointsApp& app);
// The poll thread's body: a tick every 500 ms until the intake stops.
void points_poll_loop(PointsApp& app);
// One tick of it (exposed for tests).
void points_poll_tick(PointsApp& app, PollTickState& tick);
// One poll of every reward in use; the first failing request ends it with its text.
[[nodiscard]] Status poll_redemptions(PointsApp& app);

// Every custom reward of the channel (the Helix answer), or `helix_call`'s failure.
[[nodiscard]] Result<json::Value> owned_reward_ids(PointsApp& app, const std::string& broadcaster_id);
// The `id` of the first reward of the answer whose title matches (trimmed, lower-cased); none when
// no reward matches, its id is not a string, or the answer has no `data` array.
[[nodiscard]] std::optional<std::string> collect_reward_ids(std::string_view title, json::Value answer);

// The rewards synchronisation: `pause_all` pauses every owned reward, else each keeps the state the
// settings give it.
using SyncRewards = std::function<Status(bool pause_all)>;

// Waits 1.5 s, then syncs when no later request has raised the rewards-sync generation; a failure
// is logged ("rewards.sync_failed").
void rewards_sync_thread(PointsApp& app, const SyncRewards& sync, std::uint64_t generation);
// Raises the rewards-sync generation and starts a sync thread with it; returns at once.
void spawn_rewards_sync(PointsApp& app, SyncRewards sync);

// The end of a pause task, waited for by its caller.
struct PauseDone {
  explicit PauseDone(platform::Clock& clock) : signal(clock) {}
  std::mutex mutex;
  platform::Condition signal;
  bool done = false;
};
// Pauses every owned reward (the outcome is not logged), then signals `done`.
void pause_rewards_task(PointsApp& app, const SyncRewards& sync, PauseDone& done);
// With credentials, runs the pause task on its own thread and waits for it at most `limit`.
void pause_owned_rewards(PointsApp& app, SyncRewards sync,
                         platform::Duration limit = std::chrono::seconds(4));

}  // namespace zt::points
