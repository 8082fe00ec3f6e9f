// What the running program owns and the set-up that builds it, on the main thread, before the first
// event of the run loop: the folders, the message catalogues and the shared language and theme,
// config.json, the keyring, the PC facilities and the effects engine, the games catalogue, the
// State, the main window, the tray and the hotkeys, the donation connection; then the start task
// on a thread of its own for what may wait on the keyring.
#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "ai/catalogue.hpp"
#include "ai/gsi/listener.hpp"
#include "app/build_settings.hpp"
#include "app/commands/command_table.hpp"
#include "app/commands/task_pools.hpp"
#include "app/donation_road.hpp"
#include "app/roulette_wiring.hpp"
#include "app/state.hpp"
#include "app/twitch_login.hpp"
#include "app/twitch_roads.hpp"
#include "chat/audience.hpp"
#include "chat/sources.hpp"
#include "effects/engine.hpp"
#include "effects/overlay.hpp"
#include "music/startup.hpp"
#include "platform/audio.hpp"
#include "platform/linux/linux_platform.hpp"
#include "platform/linux/pc/linux_pc.hpp"
#include "platform/linux/shell/gtk_shell_ui.hpp"
#include "platform/linux/shell/status_tray.hpp"
#include "platform/linux/shell/web_host.hpp"
#include "platform/linux/shell/x_hotkeys.hpp"
#include "platform/shell/file_dialog.hpp"
#include "points/credentials.hpp"
#include "points/points_app.hpp"
#include "shared/config/settings_store.hpp"
#include "shared/http/clients.hpp"
#include "shared/http/notices.hpp"
#include "shared/updates/updates.hpp"
#include "voice/controls.hpp"
#include "voice/reading.hpp"
#include "voice/speech.hpp"
#include "zav/i18n/builtin.hpp"
#include "zav/keyring/keyring.hpp"
#include "zav/settings/shared_settings.hpp"

namespace zt::app {

// The program's own catalogue (ui/i18n/app), embedded.
[[nodiscard]] i18n::CatalogueTriple app_catalogue();

// Members are built in this order by setup_app and go in the reverse order.
struct App {
  explicit App(platform::linux_shell::GtkShellUi& shell_ui) : ui(shell_ui) {}
  // Stops every thread that reaches the windows (watchers, commands and their pools, the start
  // task, the donation connection) before the members go in their reverse order.
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  platform::linux_shell::GtkShellUi& ui;
  // The end's one stop: begin_exit raises it through the State's copy; everything built before the
  // State takes its token from here.
  std::stop_source end;
  // When the system's signal asked to end (the State's clock, in nanoseconds; 0: none), set before
  // the stop is raised: the end's deadline counts from it even when it came before the State.
  std::atomic<std::int64_t> end_asked_ns{0};
  std::unique_ptr<platform::LinuxPlatform> platform;
  // The outside services' addresses, set once before anything that reaches them.
  Endpoints endpoints;
  std::unique_ptr<platform::linux_shell::WebHost> windows;
  // The overlay over the windows above; its timers end before the windows go.
  std::unique_ptr<effects::Overlay> overlay;
  std::unique_ptr<zav::SharedSettings> shared_settings;
  std::unique_ptr<config::SettingsStore> settings;
  // The shared keyring; empty when its folder could not be resolved, and then nothing of the start
  // task runs. Set once, before the start task exists.
  std::unique_ptr<keyring::Keyring> keyring;
  std::unique_ptr<platform::x11::LinuxPc> pc;
  std::unique_ptr<effects::EffectsEngine> effects;
  std::shared_ptr<ai::AiState> ai;
  // Sound output and decoding, for the speech worker and the music player.
  std::unique_ptr<platform::Audio> audio;
  // The process's one record of the maker service's being down (the speech worker, the intent
  // picker).
  std::unique_ptr<http::ServiceNotices> notices;
  // The speech queue and its worker, which reports through live_state.
  std::unique_ptr<voice::Speech> speech;
  std::unique_ptr<platform::linux_shell::StatusTray> tray;
  std::unique_ptr<platform::linux_shell::XHotkeys> hotkeys;
  std::unique_ptr<State> state;
  // The voice controls over the State and the speech queue.
  std::unique_ptr<voice::VoiceControls> voice;
  std::unique_ptr<http::HttpClients> http_clients;
  // Twitch's addresses, the Twitch client and the keyring, for every Twitch request.
  std::unique_ptr<TwitchContext> twitch;
  // Goes before the Twitch context its votes use and after the donation road that spins it. Its
  // callbacks in the effects queue hold it weakly: jobs that outlive it find it gone.
  std::shared_ptr<roulette::Roulette> roulette;
  // Its connection's threads go before the State they report to.
  std::unique_ptr<DonationRoad> donations;
  // Self-update: its task reaches the windows and the effects, so it goes before them.
  std::unique_ptr<updates::UpdateService> updates;
  // Channel points' Helix calls and the Twitch events' road into the effects and the matcher.
  std::unique_ptr<points::PointsContext> points;
  std::unique_ptr<twitch_events::TwitchEventServices> twitch_events;
  // The program's own rewards on Twitch; its runs are stopped and joined early in ~App.
  std::unique_ptr<RewardsRoad> rewards;
  // The sign-in completions, which store into the State and call into the rewards, the Twitch events
  // and the channel points: ended and joined early in ~App, and declared after what they call.
  std::unique_ptr<TwitchSignIns> twitch_sign_ins;
  // Who may use the voice (Twitch's follower answers kept 600 s), the per-viewer cooldowns and the
  // reading of chat and donations.
  chat::FollowerCache follower_cache;
  std::unique_ptr<chat::AudienceServices> audience;
  voice::VoiceCooldowns voice_cooldowns;
  std::unique_ptr<voice::ReadingServices> reading;
  // The chat river's link thread (its state is in the State).
  std::unique_ptr<chat::River> river;
  // Where Twitch chat comes from, and its IRC loops; they report to the State, so they go first.
  std::unique_ptr<chat::ChatSources> chat;
  // The channel-points intake (EventSub, the poll, status updates). It reads the chat sources'
  // label, so it goes before them; the effects queue and the relay hold it weakly.
  std::shared_ptr<points::PointsApp> points_intake;
  // The page's commands. Declared after the State so they go first; the pools before the context
  // and the table their tasks use.
  std::unique_ptr<commands::AppCommandTable> command_table;
  std::unique_ptr<commands::CommandContext> command_context;
  std::unique_ptr<commands::TaskPools> task_pools;
  // The State for threads that may run before it is built or after it is gone (the watchers, a
  // second start's hand-over): null outside that span.
  std::atomic<State*> live_state{nullptr};
  // The open-file dialog the commands reach (the sound facility is made with the speech, above).
  std::unique_ptr<platform::shell::FileDialog> file_dialog;
  // The latest download of the games catalogue, and when it began. It asks the maker's service
  // through the donation road's client, so ~App cuts it short and joins it before that road goes;
  // once `games_sync_closed` is set (under the mutex) no new one starts.
  std::mutex games_sync_mutex;
  std::optional<std::chrono::steady_clock::time_point> games_sync_at;
  bool games_sync_closed = false;
  std::atomic<bool> games_sync_stop{false};
  // True from the start of a sync until its thread is about to end.
  std::atomic<bool> games_sync_running{false};
  std::thread games_sync;
  // The game-state listener (it shares the AiState with its connections) and the one run of the
  // games' config-file writer.
  std::unique_ptr<ai::gsi::GsiListener> gsi_listener;
  std::jthread gsi_config_writer;
  // The start task; joined when the program ends, after the commands and before the donation road.
  std::thread start_task;
  // The music's worker, page server and native player; stopped after the commands, before the
  // donation road and everything else they reach.
  std::unique_ptr<music::MusicRun> music_run;
};

// Fails with the text of the failure that ends the start-up.
[[nodiscard]] std::expected<void, std::string> setup_app(App& app);

// At most once a minute, and only with a sign-in to the maker's service: the list and the changed
// documents, on a thread of its own. A failed download changes nothing; the next one tries again.
// Never waits: a sync still under way makes the request a no-op. Called by the page's commands and
// the start task.
void request_games_sync(App& app);

// After every change of the interface language: the tray's labels, then the music pages' texts.
void language_change_hook(State& state);

}  // namespace zt::app
