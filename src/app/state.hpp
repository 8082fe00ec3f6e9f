// The one record every part of the program shares, and the four ways the program reports to the
// main window: the event feed (`log_line`), the connection statuses (`set_status`,
// `set_twitch_status`) and the settings (`save_and_publish_config`); plus `publish_event`, which
// hands an event to the local bridge's subscribers.
//
// Set-up builds one State, before the tray, the hotkeys and any connection, and passes it by
// reference for the life of the process. Every field that changes after set-up has its own lock or
// is atomic; the record itself is never locked as a whole. When two of its locks are held together
// the order is: settings, donation status, chat status, log ring.
//
// Thread rules: the operations below may be called from any thread; they run on the caller's thread,
// hold each lock only for a copy or a replacement and emit after releasing it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "app/guarded.hpp"
#include "app/hooks.hpp"
#include "chat/river.hpp"
#include "codec/json/value.hpp"
#include "codec/records/payload_records.hpp"
#include "music/snapshot.hpp"
#include "music/state.hpp"
#include "platform/platform.hpp"
#include "platform/shell/hotkeys.hpp"
#include "platform/shell/tray.hpp"
#include "platform/shell/web_windows.hpp"
#include "points/intake.hpp"
#include "shared/config/settings_store.hpp"
#include "shared/twitch_auth/token_saves.hpp"
#include "voice/controls.hpp"
#include "voice/tts_queue.hpp"

namespace zt::app {

// The feed line and the connection state travel to the pages as these records.
using records::LogEntry;
using records::StatusInfo;

// The shell's facilities, built by set-up on the main thread.
struct Desktop {
  platform::shell::ShellUi& ui;
  platform::shell::WebWindows& windows;
  platform::shell::Tray& tray;
  platform::shell::Hotkeys& hotkeys;
};

// The local bridge's event stream as the State sees it. The bridge registers one when it is up.
class BridgeEvents {
 public:
  virtual ~BridgeEvents() = default;
  // Any thread; sends the event to every subscriber without waiting on a slow one.
  virtual void emit(std::string_view name, const json::Value& data) = 0;
};

// The tray menu once it is shown: its five entries are reached through the tray by their ids.
struct TrayItems {
  platform::shell::Tray* tray = nullptr;
};

// The main window's life between a close into the tray and its re-creation.
struct MainWindowState {
  // Where the window was when it was closed into the tray; taken (and emptied) by the re-creation.
  Guarded<std::optional<platform::shell::Geometry>> saved_geometry;
  // From a close into the tray until that window's destruction.
  std::atomic<bool> hidden_to_tray{false};
  // While a re-creation runs, so that a second one does not start.
  std::atomic<bool> opening{false};
  // From a close request until the window is destroyed (the page is saving its last edit).
  std::atomic<bool> closing{false};
};

inline constexpr std::size_t kLogCapacity = 300;

struct State {
  State(platform::Platform& platform_bundle, Desktop shell_desktop, config::SettingsStore& settings);
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  platform::Platform& platform;
  platform::Clock& clock;
  Desktop desktop;
  // The live settings (config.json).
  config::SettingsStore& config;
  // The folder of config.json and of media/.
  const std::filesystem::path config_dir;
  // Filled by set-up as the subsystems start; see hooks.hpp.
  SubsystemHooks hooks;
  // The speech queue; set by set-up right after the State is built, null in a State without speech.
  voice::TtsQueue* tts = nullptr;
  // The voice command waiting to learn its channel-points reward from the next redemption.
  voice::LearningCommand learning_command;
  // The song requests and the player, made with the State (nothing on disk until the music starts).
  const std::shared_ptr<music::MusicState> music;
  // Set-up's links from the music to what it reaches (the music service, chat posts, the audience
  // rules, channel points), added to every music context; filled once before the music starts.
  std::function<void(music::MusicContext&)> music_links;
  // What the chat river said about the chat: its link thread writes it, reading aloud and the bridge
  // tool "status" read it.
  const std::shared_ptr<chat::RiverState> river;

  // The newest kLogCapacity lines of the event feed, oldest first.
  Guarded<std::deque<LogEntry>> log;
  // The donation connection ("status") and the Twitch chat connection ("twitch-status").
  Guarded<StatusInfo> status;
  Guarded<StatusInfo> twitch_status;
  // The channel-points intake ("points-status"): "idle", "login", "connecting", "online", "retry".
  Guarded<StatusInfo> points_status;
  // The channel-points intake's generation, the redemptions already handled and the start time;
  // the poll's flags and the rewards-sync generation.
  const points::RedemptionIntake redemption_intake;
  points::PointsFlags points_flags;
  // The program's one record of renewed Twitch tokens that could not be saved, whichever path
  // renewed them.
  const std::shared_ptr<twitch_auth::TokenSaveReport> token_saves =
      std::make_shared<twitch_auth::TokenSaveReport>();
  // The number of the latest Twitch sign-in attempt: a sign-in's completion acts only while it holds.
  std::atomic<std::uint64_t> twitch_login_attempt{0};
  // Empty until set-up has shown the tray.
  Guarded<std::optional<TrayItems>> tray;
  // Empty until the local bridge is up.
  Guarded<std::shared_ptr<BridgeEvents>> bridge;
  MainWindowState main_window;
  // The end's one stop, shared with the App that owns the process (set-up copies the App's here, so
  // both raise and see the same stop). Every blocking call of the program observes it: name
  // lookups, connects, handshakes, HTTP transfers, retry and poll sleeps, lock waits.
  std::stop_source end;
  // Set by the first shut-down; the sequence runs at most once per process.
  std::atomic<bool> shutdown_once{false};
  // When something first asked the program to end (on the State's clock, in nanoseconds; 0 until
  // then): every wait of the end counts from here.
  std::atomic<std::int64_t> exit_started_ns{0};
  // The end of the time the end gives the Twitch requests still under way, its refunds and
  // fulfilments among them (same clock; 0 until the end begins).
  std::atomic<std::int64_t> exit_deadline_ns{0};
};

// From Quit (the tray, the window) or the system's request to the end of the process, at most.
inline constexpr std::chrono::milliseconds kExitLimit{5000};
// What the waits of the end may use of that, all together; the rest is for what goes after them
// (the windows, the sound, the released keys).
inline constexpr std::chrono::milliseconds kExitWaits{4300};
// The part of it the channel-points updates the end starts may take, the rewards' pause included.
// Less than the 4 s Twitch may have at most: what comes after this wait costs up to about a second on a
// loaded machine, and the whole end must stay clear of its 5 s.
inline constexpr std::chrono::seconds kExitTwitchWait{3};

// The program is asked to end: marks the moment once (a later call keeps the first) and sets the
// Twitch deadline from it, closes the intake (hooks.close_intake), then raises the end's stop.
// `asked_ns` (the State's clock in nanoseconds; 0: now) is when the request came, when that was
// earlier than this call (a signal heard during set-up). Any thread.
void begin_exit(State& state, std::int64_t asked_ns = 0);

// True once the end has begun and its time for Twitch is over; Twitch requests end then.
[[nodiscard]] bool exit_deadline_passed(const State& state);

// True once the end has begun: what arrives from outside makes no new work.
[[nodiscard]] bool is_ending(const State& state);

// What is left of kExitWaits since begin_exit (zero once it is spent); all of it before the end
// has begun.
[[nodiscard]] std::chrono::milliseconds exit_time_left(const State& state);

// The payloads of "log" ({"ts","kind","text"}) and of the statuses ({"state","detail"}).
[[nodiscard]] std::string log_payload(const LogEntry& entry);
[[nodiscard]] std::string status_payload(const StatusInfo& status);

// Appends a line to the log ring (dropping the oldest beyond kLogCapacity) and sends it to the main
// window as "log". `text` is already translated. A missed emit (no main window) is not an error.
void log_line(State& state, std::string_view kind, std::string text);

// The outcome of a save of renewed Twitch tokens, from any path that writes them back: the feed
// line of twitch_auth::token_save_line when there is one.
void report_token_save(State& state, const Status& saved);

// Set-up's lines about config.json: that its sealed tokens are kept locked because the seal key
// cannot be read, and, for a damaged file the load set aside, what the run is on and where the old
// file's copy lies. Nothing when the file was taken as it was.
void log_config_set_aside(State& state);

// The donation connection's status, stored and sent as "status".
void set_status(State& state, std::string_view status_state, std::string_view detail);
// The Twitch chat connection's status, stored and sent as "twitch-status".
void set_twitch_status(State& state, std::string_view status_state, std::string_view detail);
// The channel-points intake's status, stored and sent as "points-status".
void set_points_status(State& state, std::string_view status_state, std::string_view detail);
// The same for any status slot of the State and its event.
void set_connection_status(State& state, Guarded<StatusInfo>& slot, std::string_view event,
                           std::string_view status_state, std::string_view detail);

// Hands an event to the local bridge; nothing when no bridge is registered. Never holds the
// bridge's lock while the bridge sends.
void publish_event(State& state, std::string_view name, const json::Value& data);

// Writes a copy taken from the settings to config.json, sends it to the main window as "config" and
// sets the tray's check marks from the live settings. A failed write is logged ("app.save_failed")
// and the rest still happens. Callers change the live settings themselves, through
// `state.config.change`, and pass the copy it gave.
void save_and_publish_config(State& state, const config::PendingSave& copy);

// What the music's publishing needs from the State: the settings, the music state, the clock and
// the main window's events.
[[nodiscard]] music::MusicContext music_context(State& state);

}  // namespace zt::app
