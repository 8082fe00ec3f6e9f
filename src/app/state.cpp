/*
 * Holds the working side of the shared State: the timing of the program's end, and the reports
 * that go to the main window. Reports follow one pattern: build the JSON payload, store the record
 * in its guarded slot or ring, then emit to the window with no lock held. The end hangs on two
 * atomics written by begin_exit, which the other exit functions only read, with 0 meaning that it
 * has not begun. Saving settings and building the music's context reuse these same reports, so
 * their failures land in the same feed.
 */
#include "app/state.hpp"

#include <algorithm>
#include <utility>

#include "app/main_window.hpp"
#include "app/tray_menu.hpp"
#include "codec/json/writer.hpp"
#include "codec/records/payloads.hpp"
#include "codec/records/writers.hpp"
#include "core/unicode_text.hpp"
#include "platform/files.hpp"
#include "zav/i18n/i18n.hpp"

namespace zt::app {

// The initialisers read the constructor's parameters, not members set earlier, so the order in
// which the fields are declared does not matter here.
State::State(platform::Platform& platform_bundle, Desktop shell_desktop, config::SettingsStore& settings)
    : platform(platform_bundle),
      clock(platform_bundle.clock),
      desktop(shell_desktop),
      config(settings),
      config_dir(settings.folder()),
      music(music::music_state_init(platform_bundle.folders, platform_bundle.clock)),
      river(chat::new_river_state(platform_bundle.clock)),
      redemption_intake(points::new_dedup_state(platform_bundle.clock)) {}

namespace {

// The one time base for the exit moments: a value from another clock must not be stored in or
// compared with them.
std::int64_t clock_ns(const State& state) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(state.clock.now().time_since_epoch()).count();
}

}  // namespace

void begin_exit(State& state, std::int64_t asked_ns) {
  // Raised to at least 1, since a stored 0 would read as an end that has not begun.
  std::int64_t now = std::max<std::int64_t>(clock_ns(state), 1);
  // The earlier moment wins: asked at 8 s and called at 10 s, the end counts from 8 s and the
  // Twitch deadline falls at 11 s.
  if (asked_ns > 0) now = std::min(now, asked_ns);
  std::int64_t unset = 0;
  // Only the first caller gets past this exchange, so a second request can neither push the
  // deadline back nor close the intake again.
  if (!state.exit_started_ns.compare_exchange_strong(unset, now)) return;
  state.exit_deadline_ns.store(now + std::chrono::nanoseconds(kExitTwitchWait).count());
  // Intake first, so nothing new is queued behind the waits the stop is about to cut.
  call_hook(state.hooks.close_intake);
  // Raised last because stop callbacks run at once on this thread and waiting threads wake: they
  // must already find the start and the deadline set.
  state.end.request_stop();
}

bool is_ending(const State& state) {
  return state.exit_started_ns.load() != 0;
}

bool exit_deadline_passed(const State& state) {
  // Read once, so the test for 0 and the comparison see the same value; the deadline's own instant
  // already counts as passed.
  const std::int64_t deadline = state.exit_deadline_ns.load();
  return deadline != 0 && clock_ns(state) >= deadline;
}

std::chrono::milliseconds exit_time_left(const State& state) {
  const std::int64_t started = state.exit_started_ns.load();
  if (started == 0) return kExitWaits;
  // Begun at 10 s and asked at 12 s, this leaves 2.3 s, returned as 2300 ms; at 15 s it is -0.7 s,
  // which is raised to zero so that no wait gets a negative time.
  const std::int64_t left = started + std::chrono::nanoseconds(kExitWaits).count() - clock_ns(state);
  return std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::nanoseconds(std::max<std::int64_t>(left, 0)));
}

std::string log_payload(const LogEntry& entry) {
  std::string out;
  json::Writer w(out, json::Form::compact);
  records::write_log_entry(entry, w);
  return out;
}

std::string status_payload(const StatusInfo& status) {
  std::string out;
  json::Writer w(out, json::Form::compact);
  records::write_state_detail(status, w);
  return out;
}

void log_line(State& state, std::string_view kind, std::string text) {
  const std::int64_t now = state.clock.unix_ms();
  // Most lines carry a viewer's, a donor's or a service's words: none may ring, hide or turn round
  // what follows it in the feed, whichever part of the program wrote the line.
  LogEntry entry{without_control_characters(text), now > 0 ? static_cast<std::uint64_t>(now) : 0,
                 std::string(kind)};
  // Made before the entry is moved into the ring, and outside the ring's lock, which then covers
  // just the append and the trimming.
  std::string payload = log_payload(entry);
  state.log.with([&](std::deque<LogEntry>& ring) {
    ring.push_back(std::move(entry));
    while (ring.size() > kLogCapacity) ring.pop_front();
  });
  state.desktop.windows.emit(kMainWindow, "log", std::move(payload));
}

void report_token_save(State& state, const Status& saved) {
  if (std::optional<std::string> line = twitch_auth::token_save_line(*state.token_saves, saved))
    log_line(state, "error", std::move(*line));
}

void set_connection_status(State& state, Guarded<StatusInfo>& slot, std::string_view event,
                           std::string_view status_state, std::string_view detail) {
  StatusInfo info{std::string(status_state), std::string(detail)};
  // Must come before the slot is set, because that moves `info` away.
  std::string payload = status_payload(info);
  slot.set(std::move(info));
  state.desktop.windows.emit(kMainWindow, event, std::move(payload));
}

void log_config_set_aside(State& state) {
  // Independent of the check below: one start can log both lines.
  if (const auto& kept = state.config.kept_seals()) {
    log_line(state, "error", i18n::tr("start.seals_kept", {{"error", i18n::tr(kept->why)}}));
  }
  const auto& aside = state.config.set_aside();
  if (!aside) return;
  log_line(state, "error",
           i18n::tr(aside->on_defaults ? "start.config_set_aside" : "start.config_salvaged",
                    {{"path", platform::path_text(aside->copy)}}));
}

void set_status(State& state, std::string_view status_state, std::string_view detail) {
  set_connection_status(state, state.status, "status", status_state, detail);
}

void set_twitch_status(State& state, std::string_view status_state, std::string_view detail) {
  set_connection_status(state, state.twitch_status, "twitch-status", status_state, detail);
}

void set_points_status(State& state, std::string_view status_state, std::string_view detail) {
  set_connection_status(state, state.points_status, "points-status", status_state, detail);
}

void publish_event(State& state, std::string_view name, const json::Value& data) {
  // The copy keeps the bridge alive through the emit, even if another thread empties or replaces
  // the slot meanwhile.
  std::shared_ptr<BridgeEvents> bridge = state.bridge.copy();
  if (bridge) bridge->emit(name, data);
}

void save_and_publish_config(State& state, const config::PendingSave& copy) {
  if (Status saved = state.config.save(copy); !saved) {
    // A run that may not save says so once, not at every change.
    const bool read_only = state.config.read_only_failure().has_value();
    // The notice is taken only on a read-only run, because the first test short-circuits; an
    // ordinary failed write is logged each time.
    if (!read_only || state.config.take_read_only_notice()) {
      log_line(state, "error", i18n::tr("app.save_failed", {{"error", i18n::tr(saved.error())}}));
    }
  }
  std::string payload;
  json::Writer w(payload, json::Form::compact);
  records::write_config_compact(copy.settings, w);
  // The window is sent the settings of `copy` whether or not the write succeeded, so the page
  // follows the change and not the disk.
  state.desktop.windows.emit(kMainWindow, "config", std::move(payload));
  tray_set_checks(state);
}

music::MusicContext music_context(State& state) {
  // The callbacks hold references to the State and its windows, so a context must not outlive the
  // State.
  music::MusicContext context{
      .settings = state.config,
      .music = *state.music,
      .clock = state.clock,
      .emit_main = [&windows = state.desktop.windows](
                       std::string_view event,
                       std::string payload) { windows.emit(kMainWindow, event, std::move(payload)); },
      .log = [&state](std::string_view kind, std::string text) { log_line(state, kind, std::move(text)); },
      .mark_redemption =
          [&state](const music::RedemptionRef& redemption, bool fulfilled, std::optional<RefundLines> lines) {
            call_hook(state.hooks.mark_redemption, redemption.reward_id, redemption.redemption_id, fulfilled,
                      std::move(lines));
          },
      .save_and_publish =
          [&state](const config::PendingSave& copy) { save_and_publish_config(state, copy); }};
  context.token_saved = [&state](const Status& saved) { report_token_save(state, saved); };
  context.random = &state.platform.random;
  // Runs last, so the links find the fields above already filled and may add to or replace them.
  if (state.music_links) state.music_links(context);
  return context;
}

}  // namespace zt::app
