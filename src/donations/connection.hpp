// The live connection to the DonationAlerts donation feed: one attempt (`donation_alerts_session`),
// the thread body that retries with a back-off (`donation_reconnect_loop`) and the restartable
// owner of those threads (`DonationConnection`, whose `restart` is `restart_donations`).
//
// Everything the connection reports goes through one sink, on the connection's own thread: status
// events ("connecting", "online", "retry"; "idle" from a restart without token) and alerts. An
// alert is handled to its end before the next frame is read.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "core/generation.hpp"
#include "core/result.hpp"
#include "donations/alert.hpp"
#include "platform/clock.hpp"

namespace zt::donations {

using Millis = std::chrono::milliseconds;

struct DonationStatus {
  std::string state;   // "idle", "connecting", "online", "retry"
  std::string detail;  // a display text; empty except for "retry"
  friend bool operator==(const DonationStatus&, const DonationStatus&) = default;
};

// A donation frame that arrived but could not be read (a lone surrogate escape in the message, an
// amount that is missing or not a finite number): not handled, but told, so the streamer sees that
// a paid donation went by. `who` is the donor as far as the frame says; `why` a message.
struct DroppedDonation {
  std::string who;
  Fail why;
  friend bool operator==(const DroppedDonation&, const DroppedDonation&) = default;
};

using DonationEvent = std::variant<DonationStatus, DonationAlert, DroppedDonation>;
using DonationSink = std::function<void(const DonationEvent&)>;

// True while the attempt's generation is still the current one.
using StopCheck = std::function<bool()>;

// Where the feed is. The program takes the host from its endpoints (app/build_settings); tests point
// it at a loopback peer with their own certificate authority.
struct FeedEndpoint {
  std::string host;
  std::uint16_t port = 443;
  std::string extra_ca_file;  // PEM roots trusted on top of the system's; empty in the program
  // The end's stop: it cuts the name lookup, the connect, both handshakes and every read.
  std::stop_token stop{};
};

struct SessionTimings {
  Millis handshake{10000};  // connecting, TLS and the WebSocket upgrade, each
  Millis read{1000};        // one read: the loop's clock for stop checks, pings and silence
  // A donation frame is a few hundred bytes; anything near this is not the feed talking.
  std::size_t max_message = 1u << 20;
};

// How an attempt ended: stopped (its generation moved on) or failed with a display text in the
// interface language.
struct SessionEnd {
  bool stopped = false;
  std::string error;
  friend bool operator==(const SessionEnd&, const SessionEnd&) = default;
};

// One connection attempt: connect, join the widget's room, read until the stop check says no or
// something fails. Failure texts: the connection's own failure (system_detail), "alerts.silent",
// "alerts.closed", "alerts.widget_off", or the WebSocket layer's own text of a read or send error.
[[nodiscard]] SessionEnd donation_alerts_session(const std::string& token, const StopCheck& still_current,
                                                 const DonationSink& sink, const FeedEndpoint& endpoint,
                                                 const SessionTimings& timings, platform::Clock& clock);

using SessionFn = std::function<SessionEnd(const std::string& token, const StopCheck& still_current,
                                           const DonationSink& sink)>;

// The session above, bound to an endpoint and its timings.
[[nodiscard]] SessionFn feed_session(FeedEndpoint endpoint, SessionTimings timings, platform::Clock& clock);

struct BackoffTimings {
  // The length of one second of back-off; tests shorten it, the status text still counts seconds.
  Millis second{1000};
  // An attempt that lasted longer than this resets the back-off to one second.
  Millis long_attempt{60000};
};

// The body of one connection thread: attempts with "connecting" before each and "retry" after each
// failure, waiting 1, 2, 4, 8, 16, then 30 s in tenth-of-a-second slices of the clock, until `generation`
// moves away from `started`. Sets no status on the way out (whoever restarted has set its own).
void donation_reconnect_loop(const std::string& token, const Generation& generation, std::uint64_t started,
                             const SessionFn& session, const DonationSink& sink, platform::Clock& clock,
                             const BackoffTimings& backoff = {});

// Owns the connection threads. `restart` raises the generation; with a token it starts a fresh
// thread, without one it reports "idle". A replaced thread ends at its next check; the destructor
// raises the generation and waits for every thread, so nothing outlives the sink it was given.
// A thread's status reaches the sink only while its generation is current, tested and passed on as
// one step under the status lock that a restart's raise and "idle" also take: once a restart has
// spoken, no status of a replaced thread follows. Alerts (and dropped ones) always reach the sink.
class DonationConnection {
 public:
  // `copy_token` copies the widget token under the settings lock.
  // `end` (the end's stop) ends every thread as a restart would: its back-off sleep and its session.
  DonationConnection(std::function<std::string()> copy_token, DonationSink sink, SessionFn session,
                     platform::Clock& clock, BackoffTimings backoff = {}, std::stop_token end = {});
  ~DonationConnection();
  DonationConnection(const DonationConnection&) = delete;
  DonationConnection& operator=(const DonationConnection&) = delete;

  // `restart_donations`. Any thread may call it. When no thread can be started for the new
  // connection it reports "idle" with the reason and fails with "alerts.no_thread" {error}; the
  // program goes on without a feed until the next restart. Once `end` is raised it does nothing.
  Status restart();

  [[nodiscard]] const Generation& generation() const { return generation_; }

 private:
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void reap_finished_locked();

  std::function<std::string()> copy_token_;
  DonationSink sink_;
  SessionFn session_;
  platform::Clock& clock_;
  BackoffTimings backoff_;
  std::stop_token end_;
  Generation generation_;
  // Raises the generation when the end begins; goes before the generation it raises.
  std::optional<std::stop_callback<std::function<void()>>> on_end_;
  std::mutex status_mutex_;
  std::mutex workers_mutex_;
  std::vector<Worker> workers_;
};

}  // namespace zt::donations
