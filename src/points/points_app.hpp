// The channel-points intake as one handle: what it reaches of the program (the settings and the
// Helix call, the feed, the points status, the chat relay's label, the Twitch events, the effects
// queue, the song requests) and the threads it runs (EventSub loops, the poll, status updates,
// rewards syncs), which all end and are joined when the handle stops.
//
// Set-up makes one, shared: callbacks that may outlive it (the effects queue's completion, the chat
// relay's seams) hold it weakly. Thread rules: any thread; `stop` once, from the owner.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "codec/json/value.hpp"
#include "codec/records/settings.hpp"
#include "core/result.hpp"
#include "platform/clock.hpp"
#include "points/credentials.hpp"
#include "points/intake.hpp"

namespace zt::points {

// A redemption of the music reward handed to the song requests.
struct MusicRedemption {
  std::string login;
  std::string user_id;
  std::string input;
  std::string reward_id;
  std::string redemption_id;
};

struct SessionEnd;

// One EventSub session: (url, broadcaster id, subscribe_points, keep_running, online), where
// `online` sets the "online" status while the loop is still current.
using SessionFn =
    std::function<SessionEnd(const std::string& url, const std::string& broadcaster_id, bool subscribe_points,
                             const std::function<bool()>& keep_running, const std::function<void()>& online)>;

struct EventSubEndpoint {
  // Twitch's EventSub WebSocket; its host and port serve every session, reconnects included.
  std::string url;
  // Tests only: PEM roots to trust instead of the system's.
  std::string extra_ca_file;
  // The end's first stop: it ends the loops' rests and no new session starts after it; a session
  // already open reads on in short turns through the end's time for Twitch, and what arrives on it
  // is refunded. Its connects and reads take the intake's own stop (`session_stop`), raised when
  // that time is over or the intake stops. Threads may still start after it: the end's own refunds
  // run on them.
  std::stop_token stop{};
};

struct PointsServices {
  const PointsContext& helix;
  platform::Clock& clock;
  // The State's intake record and flags (shared handles and references).
  RedemptionIntake intake;
  PointsFlags& flags;
  // A feed line (kind, already translated text).
  std::function<void(std::string_view kind, std::string text)> log{};
  // The points status ("points-status") and its state now.
  std::function<void(std::string_view state, std::string_view detail)> set_points_status{};
  std::function<std::string()> points_state{};
  // The chat relay's label while it forwards the channel's EventSub notifications; none otherwise.
  std::function<std::optional<std::string>()> chat_source_label{};
  // The Twitch events: whether any action wants them, the subscriptions of a fresh session and the
  // handling of a notification that is not a redemption.
  std::function<bool(const records::Config&)> event_actions_wanted{};
  std::function<void(const std::string& session_id, const std::string& broadcaster_id)>
      subscribe_twitch_events{};
  std::function<void(std::string_view type, const json::Value& event)> handle_twitch_event{};
  // The effects queue: the usual wait for the game window, no leading delay, no start callback;
  // `on_done` hears whether the effect fired (false also for a refused job).
  std::function<void(const records::Config& config, records::Rule rule, const std::string& who,
                     std::function<void(bool fired)> on_done)>
      queue_effect{};
  // The song requests; empty while they do not run (the redemption then stays unsettled).
  std::function<void(const MusicRedemption& redemption)> music_request_from_points{};
  EventSubEndpoint eventsub{};
  // Tests replace the session; empty runs `eventsub_session`.
  SessionFn session{};
  // True once the program has begun to end: a redemption that arrives then makes no work (no
  // effect, no song request); one of our own rewards is refunded. Unset: never.
  std::function<bool()> ending{};
  // When the end's time for Twitch runs out, on `clock`, once the end has begun (none before it;
  // unset: none). The status updates the end still owes are tried again only within it.
  std::function<std::optional<platform::MonotonicTime>()> end_deadline{};
};

class PointsApp : public std::enable_shared_from_this<PointsApp> {
 public:
  explicit PointsApp(PointsServices services);
  ~PointsApp();
  PointsApp(const PointsApp&) = delete;
  PointsApp& operator=(const PointsApp&) = delete;

  PointsServices services;

  // What a thread does: a loop or a look (EventSub, the poll, the end's own timer), or the settling
  // of a redemption on Twitch, which the end waits for (see settle_then_stop). A settling body holds
  // no handle of its own to this one.
  enum class Work { loop, settling };
  // Starts a named thread that `stop` joins. Refused (false, the body never runs) once stopping,
  // and when no thread can be made (logged "points.no_thread" {name, error}).
  bool spawn(const char* name, std::function<void()> body, Work work = Work::loop);
  // Waits `duration` on the services' clock; false as soon as the handle is stopping or the end
  // has begun.
  bool rest(platform::Duration duration);
  // The wait before a status update's next try, until `until`: as `rest` while the program runs;
  // once the end has begun it goes on while `until` lies within the end's time for Twitch
  // (services.end_deadline), and the handle's stop no longer cuts it: the end waits for what it
  // owes viewers. False when the wait was cut or would not fit.
  bool rest_for_retry(platform::MonotonicTime until);
  [[nodiscard]] bool stopping() const;
  // True once the end has begun (the EventSub stop was raised).
  [[nodiscard]] bool ending() const;
  // While the program runs, true; once the end has begun, true only until the end's time for Twitch
  // runs out: an EventSub session already open reads on until then, and what arrives on it is
  // settled (a redemption of our own rewards refunded), never acted on.
  [[nodiscard]] bool reading_through_end() const;
  // What a session's name lookup, connect, handshakes and reads take: raised once the end's time
  // for Twitch is over (at once when the end has no such time) or the handle stops, never at the
  // end's first stop.
  [[nodiscard]] std::stop_token session_stop() const { return session_stop_.get_token(); }
  // Ends every loop (raising the generation and the sessions' stop), then joins every thread.
  // Idempotent.
  void stop();
  // An EventSub session's socket is open (its handshakes are through) and it begins to read; false
  // once the end has begun: a session that was not open then starts nothing (it closes).
  [[nodiscard]] bool session_opened();
  // That session has ended.
  void session_closed();
  // The end's stop of the handle: once the end has begun, waits while an EventSub session that was
  // open then still reads or a redemption is still being settled on Twitch, until the end's time for
  // Twitch is over at the latest: what the session brings meanwhile is refunded, and waited for too.
  // Then `stop`.
  void settle_then_stop();

  // The status of an EventSub loop of generation `started`, dropped once a restart has moved on:
  // the check and the setting are one step under the lock that a restart's own status also takes.
  void set_status_if_current(std::uint64_t started, std::string_view state, std::string_view detail);
  // A restart's raise and its status, as one step under the same lock.
  std::uint64_t raise_generation();
  void set_status(std::string_view state, std::string_view detail);

 private:
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void reap_finished_locked();
  // On the thread that raised the end's stop: the loops' rests end, and a thread of the handle's
  // raises the sessions' stop when the end's time for Twitch is over.
  void on_end_began();

  mutable std::mutex mutex_;
  platform::Condition stop_signal_;
  bool stopping_ = false;
  bool ending_ = false;
  // Settling threads not yet through their body, and EventSub sessions open.
  int owed_ = 0;
  int open_sessions_ = 0;
  std::vector<Worker> workers_;
  std::mutex status_mutex_;
  std::stop_source session_stop_;
  // Ends the loops when the end begins (see EventSubEndpoint::stop).
  std::optional<std::stop_callback<std::function<void()>>> on_end_;
};

}  // namespace zt::points
