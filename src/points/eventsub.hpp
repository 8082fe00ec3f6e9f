// The live feed of the streamer's channel: `restart_points` decides which roads bring redemptions
// and Twitch events (EventSub, the chat relay, the poll) and starts them; the EventSub loop runs
// sessions with a back-off of 1, 2, 4, 8, 16, 32, then 60 s; one session keeps its keep-alive watch,
// drops repeated messages (by the last 200 ids of the whole loop) and hands each notification on.
// On a reconnect the new session is opened first and the old socket is read on until Twitch closes
// it, or for 2 s after the new session's welcome, so nothing Twitch sends in between is lost; a
// reconnected session's welcome also asks the poll to look once.
//
// Thread rules: `restart_points` on any thread, returns at once; each loop is a thread of its own,
// current while the intake's generation holds the value it was started with.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/generation.hpp"
#include "net/websocket.hpp"
#include "points/eventsub_messages.hpp"
#include "points/points_app.hpp"

namespace zt::points {

struct SessionEnd {
  enum class Kind { stopped, reconnect, failed };
  Kind kind = Kind::failed;
  // The URL of a reconnect, the translated text of a failure.
  std::string text;

  static SessionEnd stopped() { return {Kind::stopped, {}}; }
  static SessionEnd reconnect(std::string url) { return {Kind::reconnect, std::move(url)}; }
  static SessionEnd failed(std::string why) { return {Kind::failed, std::move(why)}; }
  friend bool operator==(const SessionEnd&, const SessionEnd&) = default;
};

struct EventSubContext {
  PointsApp* app = nullptr;
  std::string broadcaster_id;
  std::shared_ptr<Generation> generation;
  std::uint64_t my_generation = 0;
  // False when the chat relay already delivers the redemptions.
  bool subscribe_points = true;
};

// The waits of a session; the program uses these, tests may shorten the handshake's.
struct SessionTimings {
  std::chrono::milliseconds handshake{10000};
  std::chrono::milliseconds read{1000};
};

// Raises the generation (ending any loop), then: "idle" when nothing wants redemptions or Twitch
// events; "login" without a sign-in holding both redemption scopes; else starts the poll (once per
// process) and, unless the chat relay alone will do, an EventSub loop.
void restart_points(PointsApp& app);

void eventsub_reconnect_loop(const EventSubContext& context);

// What the sessions of one loop share: the message ids already handled, and after a reconnect the
// old session's socket, read on beside the new one (closed 2 s after its welcome at the latest).
struct SessionCarry {
  explicit SessionCarry(std::string eventsub_host) : messages(std::move(eventsub_host)) {}
  EventSubMessages messages;
  std::unique_ptr<net::WebSocket> previous;
};

// One session on `url` (connecting to the EventSub endpoint's host and port whatever the URL says).
// A reconnect leaves this session's socket in `carry.previous` for the next session to close.
[[nodiscard]] SessionEnd eventsub_session(PointsApp& app, const std::string& url,
                                          const std::string& broadcaster_id, bool subscribe_points,
                                          const std::function<bool()>& keep_running,
                                          const std::function<void()>& online, SessionCarry& carry,
                                          const SessionTimings& timings = {});

}  // namespace zt::points
