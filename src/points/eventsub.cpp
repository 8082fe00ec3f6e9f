#include "points/eventsub.hpp"

#include <algorithm>

#include "ai/key_actions.hpp"
#include "net/tls_error.hpp"
#include "net/websocket.hpp"
#include "points/eventsub_messages.hpp"
#include "points/eventsub_subscription.hpp"
#include "points/poll.hpp"
#include "points/redemption.hpp"
#include "zav/i18n/i18n.hpp"
#include "zav/i18n/system_detail.hpp"

namespace zt::points {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kLongestBackoffSeconds = 60;
constexpr auto kLongSession = 60s;
constexpr auto kRetrySlice = 100ms;
// The read turns while an old session's socket is still open beside the new one.
constexpr std::chrono::milliseconds kTurn = 50ms;
// How long the old socket of a reconnect is still read after the new session's welcome: Twitch
// may still be sending on it what it had under way, and closes it itself soon after.
constexpr auto kPreviousAfterWelcome = 2s;
// The old socket's messages taken in one turn at most, so a flood on it cannot starve the new one.
constexpr int kPreviousPerTurn = 64;
// EventSub messages are a few kilobytes; a frame far beyond that is not Twitch talking.
constexpr std::size_t kLargestMessage = 4u << 20;

SessionEnd offline(const Fail& failure) {
  return SessionEnd::failed(
      i18n::tr("points.offline", {{"error", i18n::system_detail(net::io_error_text(failure))}}));
}

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
// Spelled out: compilers before clang 17 do not deduce an aggregate's arguments by themselves.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

SessionEnd eventsub_session(PointsApp& app, const std::string& url, const std::string& broadcaster_id,
                            bool subscribe_points, const std::function<bool()>& keep_running,
                            const std::function<void()>& online, SessionCarry& carry,
                            const SessionTimings& timings) {
  PointsServices& services = app.services;
  const std::string& default_url = services.eventsub.url;
  // The old session of a reconnect is read on beside this one until Twitch closes it or, after this
  // session's welcome, its grace has passed; it is closed then, or when this session ends.
  std::unique_ptr<net::WebSocket> previous = std::move(carry.previous);
  const bool after_reconnect = previous != nullptr;
  std::optional<platform::MonotonicTime> previous_until;
  const auto drop_previous = [&] {
    if (previous) previous->close();
    previous.reset();
  };
  // Every session talks to the EventSub endpoint's host and port; a reconnect URL only names the
  // path (and was checked to name the same host).
  auto endpoint = net::parse_ws_url(default_url);
  if (!endpoint) return drop_previous(), offline(endpoint.error());
  auto target = net::parse_ws_url(url);
  if (!target) return drop_previous(), offline(target.error());
  const std::string host = eventsub_host(url);
  target->host = host;
  target->port = endpoint->port;

  // Not the end's first stop: a session open when the end begins reads on through its time for Twitch.
  const std::stop_token stop = app.session_stop();
  auto tcp = net::TcpStream::connect(host, endpoint->port, timings.handshake, stop);
  if (!tcp) return drop_previous(), offline(tcp.error());
  net::WsOptions options;
  options.tls.extra_ca_file = services.eventsub.extra_ca_file;
  options.connect_timeout = timings.handshake;
  options.handshake_timeout = timings.handshake;
  options.write_timeout = timings.handshake;
  options.max_frame = kLargestMessage;
  options.max_message = kLargestMessage;
  options.stop = stop;
  auto tls = net::TlsStream::handshake(std::move(*tcp), host, options.tls, timings.handshake);
  if (!tls) return drop_previous(), SessionEnd::failed(i18n::tr(net::tls_error_text(tls.error())));
  auto socket = net::WebSocket::handshake(std::move(*tls), *target, options);
  if (!socket) return drop_previous(), SessionEnd::failed(i18n::tr(net::tls_error_text(socket.error())));
  net::WebSocket& ws = **socket;
  // Open: from here on the end waits for this session while it reads through its time for Twitch.
  // Opened only after the end began, it has nothing to read: it closes.
  if (!app.session_opened()) {
    drop_previous();
    ws.close();
    return SessionEnd::stopped();
  }
  struct Closed {
    PointsApp& app;
    ~Closed() { app.session_closed(); }
  } closed{app};

  const bool fresh = url == default_url;
  EventSubMessages& messages = carry.messages;
  messages.begin_session();
  platform::MonotonicTime last_text = services.clock.now();
  // While the old socket is open both are read in short turns.
  // Once the program ends, in short turns too, so that the end's stop of the handle is heard at once.
  const auto read_timeout = [&] {
    return previous || app.ending() ? std::min(timings.read, kTurn) : timings.read;
  };

  const auto handle = [&](const net::Message& message, bool from_previous) -> std::optional<SessionEnd> {
    return std::visit(
        Overloaded{[](const EventSubIgnored&) -> std::optional<SessionEnd> { return std::nullopt; },
                   [&](const EventSubWelcome& welcome) -> std::optional<SessionEnd> {
                     if (from_previous) return std::nullopt;
                     if (previous) previous_until = services.clock.now() + kPreviousAfterWelcome;
                     // A reconnect is too quick for the poll to notice the gap: it looks once.
                     if (after_reconnect) services.flags.poll_requested = true;
                     if (fresh) {
                       if (subscribe_points) {
                         json::Value condition = json::Value::object();
                         condition.set("broadcaster_user_id", broadcaster_id);
                         Status made = create_eventsub_subscription(services.helix, welcome.session_id,
                                                                    kRedemptionType, "1", condition);
                         if (!made)
                           return SessionEnd::failed(points_subscribe_failed_text(i18n::tr(made.error())));
                       }
                       if (services.subscribe_twitch_events)
                         services.subscribe_twitch_events(welcome.session_id, broadcaster_id);
                     }
                     if (online) online();
                     return std::nullopt;
                   },
                   [&](const EventSubNotification& note) -> std::optional<SessionEnd> {
                     if (note.type == kRedemptionType) {
                       handle_redemption(app, note.event, RedemptionSource::eventsub);
                     } else if (services.handle_twitch_event) {
                       services.handle_twitch_event(note.type, note.event);
                     }
                     return std::nullopt;
                   },
                   [&](const EventSubReconnect& move) -> std::optional<SessionEnd> {
                     if (from_previous) return std::nullopt;
                     drop_previous();
                     carry.previous = std::move(*socket);
                     return SessionEnd::reconnect(move.url);
                   },
                   [&](const EventSubRevoked& revoked) -> std::optional<SessionEnd> {
                     // The old socket of a reconnect is only drained: what it says ends only it.
                     if (from_previous) {
                       drop_previous();
                       previous_until.reset();
                       return std::nullopt;
                     }
                     return SessionEnd::failed(i18n::tr("points.revoked", {{"status", revoked.status}}));
                   }},
        messages.on_text(message.data));
  };

  for (;;) {
    if (!keep_running()) {
      drop_previous();
      ws.close();
      return SessionEnd::stopped();
    }
    if (services.clock.now() - last_text > messages.silence_limit())
      return drop_previous(), SessionEnd::failed(i18n::tr("points.silent"));
    if (previous_until && services.clock.now() >= *previous_until) {
      drop_previous();
      previous_until.reset();
    }
    // The old session's last words, all that has arrived; it is done with once it closes or fails.
    for (int taken = 0; previous && taken < kPreviousPerTurn; ++taken) {
      auto old = previous->read_message(std::chrono::milliseconds(0));
      if (!old) {
        if (old.error().key != "io.timeout") previous.reset();
        break;
      }
      if (!*old) break;
      if ((*old)->opcode == net::Opcode::close) {
        previous.reset();
      } else if ((*old)->opcode == net::Opcode::text) {
        if (std::optional<SessionEnd> end = handle(**old, true)) return drop_previous(), *end;
      }
    }
    auto read = ws.read_message(read_timeout());
    if (!read) {
      if (read.error().key == "io.timeout") continue;
      return drop_previous(), SessionEnd::failed(net::io_error_text(read.error()));
    }
    if (!*read) continue;
    const net::Message& message = **read;
    if (message.opcode == net::Opcode::close)
      return drop_previous(), SessionEnd::failed(i18n::tr("points.closed"));
    // Pings, pongs and binary frames are not Twitch talking: only text counts as life.
    if (message.opcode != net::Opcode::text) continue;
    last_text = services.clock.now();
    if (std::optional<SessionEnd> end = handle(message, false)) {
      if (end->kind != SessionEnd::Kind::reconnect) drop_previous();
      return *end;
    }
  }
}

void eventsub_reconnect_loop(const EventSubContext& context) {
  PointsApp& app = *context.app;
  platform::Clock& clock = app.services.clock;
  const std::string default_url = app.services.eventsub.url;
  const std::uint64_t mine = context.my_generation;
  const std::function<bool()> keep_running = [&] {
    return context.generation->still_current(mine) && app.reading_through_end();
  };
  const std::function<void()> online = [&] { app.set_status_if_current(mine, "online", ""); };
  std::string url = default_url;
  std::uint32_t backoff_s = 1;
  SessionCarry carry(eventsub_host(default_url));
  // Once the program ends, only the session already open reads on: none starts after it.
  while (keep_running() && !app.ending()) {
    app.set_status_if_current(mine, "connecting", "");
    const platform::MonotonicTime started = clock.now();
    SessionEnd end = app.services.session
                         ? app.services.session(url, context.broadcaster_id, context.subscribe_points,
                                                keep_running, online)
                         : eventsub_session(app, url, context.broadcaster_id, context.subscribe_points,
                                            keep_running, online, carry);
    if (end.kind == SessionEnd::Kind::stopped) return;
    if (end.kind == SessionEnd::Kind::reconnect) {
      url = std::move(end.text);
      continue;
    }
    url = default_url;
    if (!keep_running()) return;
    if (clock.now() - started > kLongSession) backoff_s = 1;
    app.set_status_if_current(mine, "retry",
                              i18n::tr("net.retry_in", {{"error", end.text}, {"seconds", backoff_s}}));
    // The rest ends with a restart, and with the program's end: the end waits for this loop.
    const platform::MonotonicTime rested = clock.now() + std::chrono::seconds(backoff_s);
    for (platform::MonotonicTime now = clock.now(); now < rested; now = clock.now()) {
      if (app.ending()) return;
      const platform::Duration slice = std::min<platform::Duration>(kRetrySlice, rested - now);
      if (!clock.sleep_unless_stopped(slice, *context.generation, mine, kRetrySlice)) return;
    }
    if (app.ending()) return;
    backoff_s = std::min(backoff_s * 2, kLongestBackoffSeconds);
  }
}

void restart_points(PointsApp& app) {
  PointsServices& services = app.services;
  const std::uint64_t mine = app.raise_generation();
  const records::Config config = services.helix.settings.snapshot();
  const auto actions = ai::all_key_actions(config);
  const bool points_wanted =
      std::ranges::any_of(actions, [](const ai::KeyActionRef& ref) { return ref.action->points_on; });
  const bool music_wanted = config.music.enabled && config.music.points.on;
  const bool events_wanted = services.event_actions_wanted && services.event_actions_wanted(config);
  if (!points_wanted && !music_wanted && !events_wanted) return app.set_status("idle", "");

  const std::optional<TwitchCredentials> credentials = points_credentials(services.helix);
  if (!credentials) {
    const records::Auth& auth = config.twitch_auth;
    const char* why = auth.access.empty() ? "points.need_login"
                      : twitch_auth::refresh_refused(services.helix.api, auth.refresh)
                          ? "twitch.login_expired"
                          : "points.relogin";
    return app.set_status("login", i18n::tr(why));
  }
  start_points_poll_thread(app);
  const std::optional<std::string> label =
      services.chat_source_label ? services.chat_source_label() : std::nullopt;
  if (label && !events_wanted) return app.set_status("online", *label);
  EventSubContext context{.app = &app,
                          .broadcaster_id = credentials->auth.broadcaster_id,
                          .generation = services.intake.generation,
                          .my_generation = mine,
                          .subscribe_points = !label};
  (void)app.spawn("eventsub", [context = std::move(context)] { eventsub_reconnect_loop(context); });
}

}  // namespace zt::points
