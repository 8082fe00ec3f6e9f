/*
 * Keeps a WebSocket to the donation feed going and turns its frames into events for a sink. A
 * restart copies the token, raises the generation and starts a thread; the thread runs the retry
 * loop, the loop calls one session per attempt, and the session feeds text frames to the protocol
 * object and sends what it asks for. Stopping is cooperative: a thread compares its `started`
 * number with the shared generation, so a restart, the end and the destructor all stop it by
 * raising that. `status_mutex_` may be taken while `workers_mutex_` is held, not the other way
 * round.
 */
#include "donations/connection.hpp"

#include <algorithm>

#include "core/start_thread.hpp"
#include "donations/feed_protocol.hpp"
#include "net/websocket.hpp"
#include "zav/i18n/i18n.hpp"
#include "zav/i18n/system_detail.hpp"

namespace zt::donations {
namespace {

// A host with a colon is an IPv6 literal and needs brackets, or its colons would run into the
// port: host "a:b" with port 8443 becomes "[a:b]:8443". Port 443 is the default of wss and is left
// out.
std::string feed_url(const FeedEndpoint& endpoint) {
  std::string host = endpoint.host.find(':') != std::string::npos ? "[" + endpoint.host + "]" : endpoint.host;
  if (endpoint.port != 443) host += ":" + std::to_string(endpoint.port);
  return "wss://" + host + "/socket.io/?EIO=3&transport=websocket";
}

SessionEnd failed(std::string text) {
  return SessionEnd{false, std::move(text)};
}

// The connection's own words (OpenSSL's, the system's) after their kind in the streamer's language.
std::string io_detail(const Fail& failure) {
  return i18n::system_detail(net::io_error_text(failure));
}

}  // namespace

SessionEnd donation_alerts_session(const std::string& token, const StopCheck& still_current,
                                   const DonationSink& sink, const FeedEndpoint& endpoint,
                                   const SessionTimings& timings, platform::Clock& clock) {
  net::WsOptions options;
  options.tls.extra_ca_file = endpoint.extra_ca_file;
  options.stop = endpoint.stop;
  options.connect_timeout = timings.handshake;
  options.handshake_timeout = timings.handshake;
  options.write_timeout = timings.handshake;
  options.max_frame = timings.max_message;
  options.max_message = timings.max_message;
  auto connected = net::WebSocket::connect(feed_url(endpoint), options);
  // The feed's line names the service ("No connection to DonationAlerts: ..."): the detail does not
  // name it again.
  if (!connected) return failed(io_detail(connected.error()));
  // A reference into `connected`, which therefore has to stay alive for the rest of the session.
  net::WebSocket& ws = **connected;

  // Created after the connect with a fresh time, so the time spent on the handshakes is not
  // counted.
  FeedProtocol protocol(token, clock.now());
  // Sends what the protocol asked for; a send failure ends the attempt with the client's text.
  auto send_all = [&](const FeedOutput& out) -> std::optional<SessionEnd> {
    for (const auto& frame : out.send) {
      if (auto sent = ws.send_text(frame); !sent) return failed(io_detail(sent.error()));
    }
    return std::nullopt;
  };

  for (;;) {
    if (!still_current()) {
      ws.close();
      return SessionEnd{true, {}};
    }
    // Runs before every read, also after one that brought nothing, so the protocol can act on
    // passing time while the feed is quiet. Its frames go out before its end key is looked at.
    FeedOutput due = protocol.before_read(clock.now());
    if (auto end = send_all(due)) return *end;
    if (!due.end_key.empty()) return failed(i18n::tr(due.end_key));

    auto message = ws.read_message(timings.read);
    if (!message) return failed(io_detail(message.error()));
    if (!*message) continue;  // nothing within the read time-out: go round again
    if ((*message)->opcode == net::Opcode::close) return failed(i18n::tr("alerts.closed"));
    // Binary messages and WebSocket pings or pongs are not the feed talking.
    if ((*message)->opcode != net::Opcode::text) continue;

    FeedOutput out = protocol.on_text((*message)->data, clock.now());
    // Replies go out before the events, because the sink handles an alert to its end on this
    // thread and would hold them back.
    if (auto end = send_all(out)) return *end;
    if (out.online) sink(DonationStatus{"online", {}});
    if (out.alert) sink(*out.alert);
    if (out.dropped) sink(*out.dropped);
    // Looked at last, so a frame that brings both an event and an end still has its event
    // reported.
    if (!out.end_key.empty()) return failed(i18n::tr(out.end_key));
  }
}

// Endpoint and timings are copied into the function, but the clock is kept by reference and must
// outlive it.
SessionFn feed_session(FeedEndpoint endpoint, SessionTimings timings, platform::Clock& clock) {
  return [endpoint = std::move(endpoint), timings, &clock](
             const std::string& token, const StopCheck& still_current, const DonationSink& sink) {
    return donation_alerts_session(token, still_current, sink, endpoint, timings, clock);
  };
}

void donation_reconnect_loop(const std::string& token, const Generation& generation, std::uint64_t started,
                             const SessionFn& session, const DonationSink& sink, platform::Clock& clock,
                             const BackoffTimings& backoff) {
  constexpr std::uint32_t kMaxBackoffSeconds = 30;
  const StopCheck still_current = [&generation, started] { return generation.still_current(started); };
  std::uint32_t backoff_s = 1;
  // A second of 1000 ms gives slices of 100 ms; one of 5 ms would divide down to 0, hence the
  // floor of 1 ms.
  const Millis slice = std::max(backoff.second / 10, Millis(1));
  while (still_current()) {
    sink(DonationStatus{"connecting", {}});
    const auto attempt_start = clock.now();
    SessionEnd end = session(token, still_current, sink);
    // A session can report a failure although its generation has just moved on, so both are
    // checked; otherwise a replaced attempt would go on to "retry".
    if (end.stopped || !still_current()) return;
    // Reset before the text and the sleep use the value, so a drop after 61 s waits 1 s again;
    // exactly 60 s does not reset it.
    if (clock.now() - attempt_start > backoff.long_attempt) backoff_s = 1;
    sink(DonationStatus{"retry", i18n::tr("net.retry_in", {{"seconds", backoff_s}, {"error", end.error}})});
    if (!clock.sleep_unless_stopped(backoff.second * backoff_s, generation, started, slice)) return;
    // Doubling 16 gives 32, which is cut to 30, and the wait then stays at 30.
    backoff_s = std::min(backoff_s * 2, kMaxBackoffSeconds);
  }
}

DonationConnection::DonationConnection(std::function<std::string()> copy_token, DonationSink sink,
                                       SessionFn session, platform::Clock& clock, BackoffTimings backoff,
                                       std::stop_token end)
    : copy_token_(std::move(copy_token)),
      sink_(std::move(sink)),
      session_(std::move(session)),
      clock_(clock),
      backoff_(backoff),
      end_(end) {
  // If the stop was already requested, `emplace` runs the callback at once, inside this
  // constructor, which works because `generation_` is initialised by then. Otherwise it runs on
  // the thread that requests the stop.
  if (end.stop_possible())
    on_end_.emplace(std::move(end), std::function<void()>([this] { generation_.bump(); }));
}

DonationConnection::~DonationConnection() {
  // Raised before the joins: without it a thread with a working connection would not return and
  // the join would hang.
  generation_.bump();
  std::lock_guard lock(workers_mutex_);
  for (auto& w : workers_) w.thread.join();
}

// Call with `workers_mutex_` held. Only threads that have set `done` are joined, so a restart does
// not wait for a replaced thread still in a read; that one stays listed for a later restart or the
// destructor.
void DonationConnection::reap_finished_locked() {
  std::erase_if(workers_, [](Worker& w) {
    if (!w.done->load(std::memory_order_acquire)) return false;
    w.thread.join();
    return true;
  });
}

Status DonationConnection::restart() {
  std::string token = copy_token_();
  std::uint64_t started = 0;
  {
    std::lock_guard status_lock(status_mutex_);
    // Once the end has begun no connection starts: its stop ended the running one, and a thread
    // started now would live on until the very end. Nothing is lost that the end did not end.
    if (end_.stop_requested()) return ok();
    started = generation_.bump();
    if (token.empty()) {
      // Statuses reach the sink with `status_mutex_` held, so the sink must not call `restart`
      // while handling one: the mutex is not recursive.
      sink_(DonationStatus{"idle", {}});
      return ok();
    }
  }
  std::lock_guard lock(workers_mutex_);
  reap_finished_locked();
  auto done = std::make_shared<std::atomic<bool>>(false);
  auto thread = start_thread("donations", [this, token = std::move(token), started, done] {
    const DonationSink while_current = [this, started](const DonationEvent& event) {
      // Alerts skip both the lock and the check: a donation read by a replaced thread still
      // counts, and a slow alert does not block a restart waiting for `status_mutex_`.
      if (!std::holds_alternative<DonationStatus>(event)) return sink_(event);
      std::lock_guard status_lock(status_mutex_);
      if (generation_.still_current(started)) sink_(event);
    };
    donation_reconnect_loop(token, generation_, started, session_, while_current, clock_, backoff_);
    // The thread's last act, so a join after seeing it is short.
    done->store(true, std::memory_order_release);
  });
  if (!thread) {
    // The old connection has already been told to end: no feed until the next restart.
    Fail why("alerts.no_thread", {{"error", thread.error()}});
    std::lock_guard status_lock(status_mutex_);
    // Another restart may have raised the generation since; its status then stands and this "idle"
    // is not sent.
    if (generation_.still_current(started)) sink_(DonationStatus{"idle", i18n::tr(why)});
    return std::unexpected(std::move(why));
  }
  workers_.push_back(Worker{std::move(*thread), std::move(done)});
  return ok();
}

}  // namespace zt::donations
