// The safety net under the live roads: a thread that asks Helix for the unfulfilled redemptions of
// every reward in use and hands the recent ones (at most 180 s old, none from before the start) to
// `handle_redemption`, which drops those already handled. It polls every 10 s while no live road is
// known to work, and only on request or on a change of road while EventSub is online.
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
// The pages of 50 one reward's poll reads at most.
inline constexpr int kPollPages = 10;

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
// One poll of every reward in use, each through Twitch's pages (newest first, at most 10 pages,
// none past the first redemption older than the window); the first failing request ends it with
// its text.
[[nodiscard]] Status poll_redemptions(PointsApp& app);

}  // namespace zt::points
