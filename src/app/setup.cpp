#include "app/setup.hpp"

#include <cstdlib>
#include <string_view>

#include "ai/catalogue_files.hpp"
#include "ai/gsi/config_files.hpp"
#include "app/control.hpp"
#include "app/main_window.hpp"
#include "app/music_road.hpp"
#include "app/start_task.hpp"
#include "app/tray_menu.hpp"
#include "app/voice_road.hpp"
#include "chat/hub.hpp"
#include "core/start_thread.hpp"
#include "effects/media_folder.hpp"
#include "embedded/app_assets.hpp"
#include "embedded/app_catalogue.hpp"
#include "music/requests.hpp"
#include "net/resolve.hpp"
#include "platform/files.hpp"
#include "platform/linux/loaded_audio.hpp"
#include "platform/linux/shell/gtk_file_dialog.hpp"
#include "platform/linux/shell/icon_image.hpp"
#include "points/redemption.hpp"
#include "shared/twitch_auth/helix.hpp"
#include "shared/twitch_auth/time_stamps.hpp"
#include "voice/reading.hpp"
#include "zav/i18n/i18n.hpp"
#include "zav/i18n/system_detail.hpp"
#include "zav/keyring/maker_account.hpp"
#include "zav/settings/settings_file.hpp"

namespace zt::app {

namespace linux_shell = platform::linux_shell;

i18n::CatalogueTriple app_catalogue() {
  auto file = [](std::string_view name) {
    const auto* found = embedded::find(embedded::app_catalogue(), name);
    return found ? found->bytes : std::string_view();
  };
  return {file("ru.json"), file("uk.json"), file("en.json")};
}

// The end's order, in one place. Intake closes and the one stop is raised (begin_exit, from the
// first request to end); then, each within what is left of the end's 5 s: the page's commands, the
// sign-ins, the readings and speech, the start task, the bridge, the games download, the music and
// the refunds it starts, the rewards runs, the donations, the update; then the effects engine ends
// and puts back what its effects changed, and only then the channel-points intake stops: the job
// the engine cut or finished is fulfilled or refunded through it, while the EventSub session open at
// the end's start reads on (until the end's time for Twitch is over at the latest) and refunds what
// still comes. The members go after that, in their reverse order.
App::~App() {
  live_state.store(nullptr);
  // The whole end shares one deadline, counted from the request to end (the tray's Quit, the
  // window, the system's signal) or from here when nothing asked first: every wait below takes only
  // what is left of it, so the process ends within 5 s however the outside services stall.
  if (state) begin_exit(*state, end_asked_ns.load());
  // Also when set-up ended before the State: what was started before it waits on this stop too.
  end.request_stop();
  const auto time_left = [this] { return state ? exit_time_left(*state) : std::chrono::milliseconds(0); };
  if (shared_settings) shared_settings->stop_watchers();
  // Everything that may still be running on another thread reaches the windows (a feed line, a
  // status, a reply), so it all ends before they go. The run loop is over by now, so a thread that
  // waits on a main-thread task is let go rather than left waiting.
  // The page's commands: no new one starts, then the ones the pools are running end. The update
  // service first: a download the pools run must not end in an installer while they are joined.
  if (windows) windows->stop_commands();
  if (updates) updates->stop();
  task_pools.reset();
  // The sign-in completions the commands started: they store into the State and call into the
  // rewards, the Twitch events and the channel points, which all end below.
  if (twitch_sign_ins) twitch_sign_ins->join();
  // Reading aloud: no reading starts any more and those under way end, a follower look-up cut
  // short. Then the speech worker, whose queued river checks reach the reading's services and the
  // State, both of which go before it; a check waiting for the river's verdict is let go first.
  if (reading) reading->threads->stop();
  if (state) chat::river_close_waits(*state->river);
  if (speech) speech->stop();
  // The start task, which may be waiting on another program's keyring lock.
  if (start_task.joinable()) start_task.join();
  // The bridge's tools reach the State, the effects and the voice: no call runs past this (the
  // start task, which starts the bridge, is over).
  if (state) stop_bridge(*state);
  // The games catalogue's download asks the maker's service through the donation road: cut short
  // and joined before that road goes. Nothing starts it any more (the commands and the start task
  // are over), and the flag keeps it that way.
  {
    std::lock_guard lock(games_sync_mutex);
    games_sync_closed = true;
  }
  games_sync_stop.store(true);
  if (games_sync.joinable()) games_sync.join();
  // The music's threads, which reach the State, the windows and the Twitch context.
  if (music_run) music_run->stop();
  // The request and reply work and the downloads still under way (an exit's refunds cancel the
  // downloads), within what is left of the end's time, then joined whatever is left (a late one is
  // written to the error output): they reach the Twitch context, the river and the audience.
  if (state) (void)music::wait_music_threads(*state->music, time_left());
  // The rewards runs: a pause that outlived the exit's Twitch time and any debounced run. Their
  // Twitch requests end at that deadline.
  if (rewards) rewards->sync->stop();
  // The donation connection's threads.
  donations.reset();
  // The update check or download under way, and its task.
  if (updates) updates->stop();
  updates.reset();
  // Every producer of effects has stopped (the channel-points intake makes none since the end
  // began: what arrives is refunded): the engine ends, and what its effects changed on the desktop
  // (held keys, blocked input, mouse speed, brightness) is put back, timers cut or not. A monitor
  // slow to take its brightness back is waited for only with what is left of the end's time; the
  // monitors it is written through then stay for the rest of the process, rather than be taken
  // down under the write.
  if (effects && !effects->end_within(time_left())) (void)pc.release();
  // The channel-points threads last of Twitch's: the job the engine just cut or finished is
  // fulfilled or refunded through them, and the EventSub session open at the end's start has read
  // on until its time for Twitch was over (or until here), refunding what came. Their Twitch
  // requests end at that deadline.
  if (points_intake) points_intake->settle_then_stop();
  // The overlay's hide timers and idle watcher.
  if (overlay) overlay->close();
  // The rest goes in the reverse order of the members, the windows near the last.
}

void language_change_hook(State& state) {
  tray_relabel(state);
  call_hook(state.hooks.push_page_strings);
}

void request_games_sync(App& app) {
  std::lock_guard lock(app.games_sync_mutex);
  if (app.games_sync_closed) return;
  const auto now = std::chrono::steady_clock::now();
  if (app.games_sync_at && now - *app.games_sync_at < std::chrono::minutes(1)) return;
  if (!app.keyring || !app.donations || keyring::maker_service_token(*app.keyring).empty()) {
    if (app.ai) app.ai->set_games_problem(i18n::tr("ai.service.no_account"));
    return;
  }
  // Called on the page's one command thread: a sync under way makes this request a no-op rather
  // than a wait, and the one joined here has already finished.
  if (app.games_sync_running.load()) return;
  if (app.games_sync.joinable()) app.games_sync.join();
  app.games_sync_running.store(true);
  auto started = start_thread("games-sync", [&app] {
    auto synced = ai::sync_games_catalogue(*app.ai, app.donations->maker_service(), [&app] {
      return app.games_sync_stop.load() || app.end.stop_requested();
    });
    app.ai->set_games_problem(synced ? std::string() : i18n::system_detail(synced.error()));
    app.games_sync_running.store(false);
  });
  if (!started) {
    // This request is refused; the next one tries again.
    app.games_sync_running.store(false);
    if (State* live = app.live_state.load())
      log_line(*live, "error", i18n::tr("start.games_no_thread", {{"error", started.error()}}));
    return;
  }
  app.games_sync_at = now;
  app.games_sync = std::move(*started);
}

namespace {

// The effects engine's three callbacks. Each reaches the State only while it is there: the worker
// may still be ending a step after the State has gone.
effects::EffectsCallbacks effects_callbacks(App& app, std::filesystem::path media_dir) {
  effects::EffectsCallbacks callbacks;
  callbacks.log = [&app](std::string_view kind, const std::string& text) {
    if (State* state = app.live_state.load()) log_line(*state, kind, text);
  };
  callbacks.dim = [&app](std::uint8_t level, const std::string& color, std::uint32_t fade_ms) {
    if (State* state = app.live_state.load()) call_hook(state->hooks.overlay_dim, level, color, fade_ms);
  };
  callbacks.media = [&app, media_dir = std::move(media_dir)](const std::optional<records::Media>& media) {
    State* state = app.live_state.load();
    if (state == nullptr) return;
    if (!media) return call_hook(state->hooks.clear_overlay_media);
    call_hook(state->hooks.show_overlay_media, platform::path_text(media_dir / media->file), *media);
  };
  return callbacks;
}

// What the State's hooks reach in the effects engine.
void hook_overlay(State& state, effects::Overlay& overlay) {
  state.hooks.overlay_dim = [&overlay](std::uint8_t level, const std::string& color, std::uint32_t fade_ms) {
    overlay.overlay_dim(level, color, fade_ms);
  };
  state.hooks.show_overlay_media = [&overlay](const std::string& path, const records::Media& media) {
    overlay.show_overlay_media(path, media);
  };
  state.hooks.clear_overlay_media = [&overlay] { overlay.clear_overlay_media(); };
}

void hook_effects(State& state, effects::EffectsEngine& engine) {
  // The rest of the intake (the bridge, donations, redemptions, chat, song requests) looks at
  // is_ending itself; the engine's queue is the one place where work waits to be done.
  state.hooks.close_intake = [&engine] { engine.close_intake(); };
  state.hooks.stop_all_effects = [&engine] { effects::stop_all_effects(engine); };
  state.hooks.apply_effects_settings = [&engine](const records::Config& settings) {
    effects::apply_effects_settings(engine, settings);
  };
}

}  // namespace

std::expected<void, std::string> setup_app(App& app) {
  // The folders.
  auto made = platform::LinuxPlatform::create();
  if (!made) return std::unexpected(i18n::tr(made.error()));
  app.platform = std::move(*made);
  platform::Platform& p = app.platform->platform();

  // Where the outside services are, for this whole run.
  auto endpoints = load_endpoints();
  if (!endpoints) return std::unexpected(i18n::tr(endpoints.error()));
  app.endpoints = std::move(*endpoints);
  const Endpoints& endpoints_in_use = app.endpoints;
  // Tests only: every name lookup asks their name server (empty in the program: the system's).
  net::use_name_server(endpoints_in_use.dns_server);
  static_assert(Endpoints::kDefaultGsiPort == ai::gsi::GSI_PORT, "the games' port is the listener's own");
  const std::filesystem::path config_dir = p.folders.config_dir();
  const std::filesystem::path media_dir = config_dir / "media";
  effects::remove_dead_media_parts(media_dir);  // what uploads killed half-way left

  // The web context: the built-in pages and the media folder. Windows come later. ZT_TRACE_COMMANDS=1
  // is the diagnostics switch that lists the pages' command names on stderr.
  const char* trace = std::getenv("ZT_TRACE_COMMANDS");
  app.windows = std::make_unique<linux_shell::WebHost>(
      app.ui, linux_shell::WebHostConfig{.assets = embedded::app_assets(),
                                         .media_dir = platform::path_text(media_dir),
                                         .ephemeral = false,
                                         .trace_commands = trace && std::string_view(trace) == "1"});

  // The catalogues and the shared language and theme, followed while other programs change
  // them.
  app.shared_settings = std::make_unique<zav::SharedSettings>(
      p.clock, p.folder_watching,
      [&windows = *app.windows](std::string_view event, std::string payload) {
        windows.emit_all(event, std::move(payload));
      },
      zav::system_lang_from_locale(p.folders.system_language()));
  const auto settings_file = zav::settings_path(p.folders.maker_dir());
  zav::LangOptions lang{settings_file, {app_catalogue()}, [&app](i18n::Lang) {
                          if (State* state = app.live_state.load()) language_change_hook(*state);
                        }};
  if (auto started = app.shared_settings->lang_watcher_start(std::move(lang)); !started) {
    return std::unexpected(started.error());
  }
  if (auto started = app.shared_settings->theme_watcher_start(settings_file, {}); !started) {
    return std::unexpected(started.error());
  }

  // config.json, recovered and migrated; a file that exists but cannot be read makes the run
  // read-only for settings (every save then fails, and is logged).
  app.settings = config::SettingsStore::load(p.folders, p.clock, p.sealer);

  // The shared keyring, in the maker's folder. What it reports goes to the feed once there is one.
  app.keyring = std::make_unique<keyring::Keyring>(
      keyring::keyring_dir(p.folders), p.clock, p.sealer,
      [&app](const Fail& what) {
        if (State* state = app.live_state.load()) log_line(*state, "info", i18n::tr(what));
      },
      keyring::LockTiming{.stop = app.end.get_token()});

  // The Twitch sign-in reconciled with the keyring, before anything connects to Twitch.
  std::optional<std::string> twitch_start_line;
  if (app.keyring)
    twitch_start_line =
        migrate_twitch_sign_in(*app.settings, *app.keyring, endpoints_in_use.twitch_client_id);
  // Asked to end during that wait (another program's keyring lock) or before: nothing more starts.
  if (app.end.stop_requested()) return {};

  // The local data folder, for the games catalogue.
  const std::filesystem::path local_dir = p.folders.local_data_dir();

  // The PC facilities and the effects engine.
  auto pc = platform::x11::LinuxPc::create(platform::x11::watchdog_beside_program(),
                                           platform::x11::XiBlocker::default_state_file(),
                                           platform::x11::XTestInput::default_held_file());
  if (!pc) return std::unexpected(i18n::tr("start.pc_failed", {{"error", i18n::tr(pc.error())}}));
  app.pc = std::move(*pc);
  // The overlay listens to its page before any effect can show something on it.
  app.overlay = std::make_unique<effects::Overlay>(
      effects::OverlayDeps{.ui = app.ui,
                           .windows = *app.windows,
                           .desktop = app.pc->bundle().windows,
                           .clock = p.clock,
                           .log = [&app](std::string_view kind, const std::string& text) {
                             if (State* state = app.live_state.load()) log_line(*state, kind, text);
                           }});
  app.overlay->listen_overlay_events();
  app.effects = effects::spawn_effects_worker(p.clock, app.pc->bundle(), effects_callbacks(app, media_dir));
  // A server without XTEST or XInput2: everything but the effects works, and each effect says why
  // it did not fire.
  std::optional<std::string> no_effects;
  if (const auto& missing = app.pc->missing()) {
    app.effects->shared().unavailable = i18n::tr(*missing);
    no_effects = i18n::tr("start.pc_failed", {{"error", app.effects->shared().unavailable}});
  }

  // The games catalogue as the last download left it.
  app.ai = ai::load_games_catalogue(local_dir / "games");

  // The sound layer (its libraries loaded at the first sound), the maker service's notices and the
  // shared HTTP clients.
  app.audio = std::make_unique<platform::LoadedAudio>(platform::audio_module_paths());
  app.notices = std::make_unique<http::ServiceNotices>([&clock = p.clock] { return clock.now(); });
  app.http_clients =
      std::make_unique<http::HttpClients>(http::ClientDefaults{.user_agent = std::string(http::user_agent()),
                                                               .ca_file = endpoints_in_use.ca_file,
                                                               .stop = app.end.get_token()});

  // Speech: the queue, its worker and the old engine's clean-up, reporting to the feed once the
  // State is there.
  app.speech = voice::start_tts(voice::SpeechOptions{
      .clock = p.clock,
      .audio = *app.audio,
      .notices = *app.notices,
      .synthesize = voice::service_synthesis(
          app.http_clients->build_http_client(voice::kSpeechTimeout),
          {endpoints_in_use.maker_service_url, voice::url_host(endpoints_in_use.maker_service_url)}),
      .tts_folder = local_dir / "tts",
      .log =
          [&app](std::string_view kind, std::string text) {
            if (State* state = app.live_state.load()) log_line(*state, kind, std::move(text));
          },
      .maker_token = [&keyring = *app.keyring] { return keyring::maker_service_token(keyring); }});

  // The shell's facilities and the State over them.
  app.tray = std::make_unique<linux_shell::StatusTray>(app.ui);
  app.hotkeys = std::make_unique<linux_shell::XHotkeys>();
  app.state =
      std::make_unique<State>(p, Desktop{app.ui, *app.windows, *app.tray, *app.hotkeys}, *app.settings);
  State& state = *app.state;
  state.end = app.end;
  state.music->end = state.end.get_token();
  hook_effects(state, *app.effects);
  state.tts = &app.speech->queue();
  app.voice = std::make_unique<voice::VoiceControls>(voice_controls(state, app.speech->queue()));
  hook_voice(state, *app.voice);
  hook_overlay(state, *app.overlay);
  state.hooks.current_theme = [&shared = *app.shared_settings] { return shared.theme_state().theme; };
  app.roulette = make_roulette(state, *app.effects, *app.ai, app.twitch);
  hook_roulette(state, *app.roulette);
  if (twitch_start_line) log_line(state, "info", std::move(*twitch_start_line));
  state.hooks.push_page_strings = [&state] {
    music::MusicContext music = music_context(state);
    music::push_page_strings(music);
  };
  // The music's links before the State is published: the language watcher reads them through
  // music_context as soon as it can see the State.
  link_music_road(app);
  app.live_state.store(&state);
  // A signal heard before the State was there raised only the stop: the end begins now, counted
  // from the signal, and no road starts after it.
  if (app.end.stop_requested()) {
    begin_exit(state, app.end_asked_ns.load());
    return {};
  }
  if (no_effects) log_line(state, "error", *no_effects);
  log_config_set_aside(state);

  // The donation road over the State, not yet connected.
  app.donations = std::make_unique<DonationRoad>(
      state, *app.effects, *app.ai, *app.http_clients,
      DonationRoadOptions{
          .feed = {.host = endpoints_in_use.donation_alerts_host,
                   .port = endpoints_in_use.donation_alerts_port,
                   .extra_ca_file = endpoints_in_use.ca_file,
                   .stop = app.end.get_token()},
          .session = {},
          .backoff = {},
          .maker_service_url = endpoints_in_use.maker_service_url,
          .maker_token = [&keyring = *app.keyring] { return keyring::maker_service_token(keyring); },
          .clock = nullptr,
          .notices = app.notices.get(),
          .start_roulette =
              [&roulette = *app.roulette](const records::Config& config, const std::string& who,
                                          std::uint32_t pre_delay_ms, bool test) {
                return roulette.start_roulette(config, who, pre_delay_ms, test);
              }});

  // Twitch: the sign-in and every later request, through the shared Twitch client.
  app.twitch = std::make_unique<TwitchContext>(
      TwitchContext{.api = {.client = app.http_clients->twitch_auth_http_client(),
                            .id_url = endpoints_in_use.twitch_id_url,
                            .helix_url = endpoints_in_use.twitch_helix_url,
                            .clock = &p.clock,
                            .poll = {}},
                    .keyring = app.keyring.get(),
                    .built_in_client_id = endpoints_in_use.twitch_client_id});
  app.twitch->api.should_stop = [&state] { return exit_deadline_passed(state); };
  app.twitch->api.end = app.end.get_token();
  app.points = std::make_unique<points::PointsContext>(points::PointsContext{
      .settings = *app.settings,
      .api = app.twitch->api,
      .keyring = app.keyring.get(),
      .built_in_client_id = endpoints_in_use.twitch_client_id,
      .log = [&state](std::string_view kind, std::string text) { log_line(state, kind, std::move(text)); },
      .save_report = state.token_saves});
  app.twitch_events = std::make_unique<twitch_events::TwitchEventServices>(
      twitch_event_services(state, app.effects.get(), app.donations.get()));
  app.rewards = rewards_road(state, app.twitch->api, app.keyring.get(), endpoints_in_use.twitch_client_id,
                             app.ai.get());
  hook_rewards(state, *app.rewards->sync);
  app.twitch_sign_ins = std::make_unique<TwitchSignIns>(state, *app.twitch, state.end.get_token());

  // Reading chat aloud: the audience rules (with Twitch's follower list), the cooldowns and the voice
  // steps of the chat consumer; donations are read through the donation handler.
  // A reading waiting on Twitch's follower list ends as soon as the readings are stopped.
  auto reading_threads = std::make_unique<voice::ReadingThreads>();
  app.audience = std::make_unique<chat::AudienceServices>(chat::AudienceServices{
      .clock = p.clock,
      .follower_cache = app.follower_cache,
      .followers_request = twitch_followers_request(state, *app.twitch, reading_threads->stopped_check()),
      .days_since_date =
          [&clock = p.clock](std::string_view date) { return twitch_auth::days_since_date(clock, date); },
      .config = *app.settings,
      .token_saved = [&state](const Status& saved) { report_token_save(state, saved); }});
  app.reading =
      std::make_unique<voice::ReadingServices>(voice::ReadingServices{.controls = *app.voice,
                                                                      .audience = *app.audience,
                                                                      .cooldowns = app.voice_cooldowns,
                                                                      .river_allows = {},
                                                                      .spawn = {},
                                                                      .threads = std::move(reading_threads)});
  // The chat river: its link starts with the start task; reading aloud waits for its word.
  app.river = std::make_unique<chat::River>(state.river, chat::RiverOptions{.stop = app.end.get_token()});
  state.hooks.river_connected = [river = state.river] { return chat::river_connected(*river); };
  state.hooks.spawn_river_thread = [&river = *app.river, &keyring = *app.keyring] {
    river.spawn_river_thread(keyring);
  };
  app.reading->river_allows = [river = state.river](const std::string& id, const std::string& user_id,
                                                    platform::MonotonicTime received,
                                                    platform::MonotonicTime hold_until) {
    return chat::river_allows(*river, id, user_id, received, hold_until);
  };
  app.donations->handler().speak_donation = [&controls = *app.voice](const records::Config& settings,
                                                                     const std::string& name, double amount,
                                                                     const std::string& text) {
    voice::speak_donation(controls, settings, name, amount, text);
  };
  app.donations->handler().music_request_from_donation = [&state](const records::Config& settings,
                                                                  const std::string& name, double amount,
                                                                  const std::string& text) {
    music::MusicContext music = music_context(state);
    return music::music_request_from_donation(music, settings, name, amount, text);
  };

  // The channel-points intake: redemptions from EventSub, the chat relay and the poll, each settled
  // on Twitch. Nothing runs until the first restart below.
  app.points_intake = std::make_shared<points::PointsApp>(
      points_services(state, p.clock, *app.points, app.effects.get(), app.twitch_events.get(),
                      [&app]() -> std::optional<std::string> {
                        return app.chat ? app.chat->chat_source_label() : std::nullopt;
                      },
                      {.url = endpoints_in_use.twitch_eventsub_url,
                       .extra_ca_file = endpoints_in_use.ca_file,
                       .stop = app.end.get_token()}));
  hook_points(state, app.points_intake);

  // The chat sources, not yet started: the maker's relay and IRC at the endpoints' addresses; every
  // message goes to the roulette's chat command, then to the chat consumer.
  {
    chat::ChatServices chat{.clock = p.clock, .config = *app.settings};
    chat.set_twitch_status = [&state](std::string_view status_state, std::string_view detail) {
      set_twitch_status(state, status_state, detail);
    };
    chat.log = [&state](std::string_view kind, std::string text) { log_line(state, kind, std::move(text)); };
    chat.save_and_publish_config = [&state](const config::PendingSave& copy) {
      save_and_publish_config(state, copy);
    };
    chat.maker_token = [&keyring = *app.keyring] { return keyring::maker_service_token(keyring); };
    chat.days_since_date = [&clock = p.clock](std::string_view date) {
      return twitch_auth::days_since_date(clock, date);
    };
    chat.roulette_showcase = [&state, &roulette = *app.roulette](const std::string& text) {
      if (!is_ending(state)) (void)roulette.roulette_showcase(text);
    };
    chat.restart_points = [&state] { call_hook(state.hooks.restart_points); };
    // The song requests take their words first; the rest goes on to the voice.
    chat.chat_consumer = music_chat_consumer(
        state, [&reading = *app.reading](const chat::ChatMessage& taken, platform::MonotonicTime received) {
          voice::voice_steps(reading, taken, received);
        });
    chat.handle_redemption =
        [weak = std::weak_ptr<points::PointsApp>(app.points_intake)](const json::Value& data) {
          if (const auto intake = weak.lock())
            points::handle_redemption(*intake, data, points::RedemptionSource::relay);
        };
    chat.request_poll = [&state] { state.points_flags.poll_requested.store(true); };
    chat.irc.url = endpoints_in_use.twitch_irc_url;
    chat.irc.extra_ca_file = endpoints_in_use.ca_file;
    chat.irc.stop = app.end.get_token();
    // The relay's stream may last for hours: no total time-out, only the idle one of each request.
    chat.hub = std::make_shared<const chat::HubOptions>(chat::HubOptions{
        .clock = p.clock,
        .client = std::make_shared<const http::Client>(
            http::ClientSettings{.user_agent = std::string(http::user_agent()),
                                 .total_timeout = http::Millis{0},
                                 .connect_timeout = std::chrono::seconds(10),
                                 .ca_file = endpoints_in_use.ca_file,
                                 .stop = app.end.get_token()}),
        .service_url = endpoints_in_use.maker_service_url,
        .maker_token = [&keyring = *app.keyring] { return keyring::maker_service_token(keyring); }});
    app.chat = std::make_unique<chat::ChatSources>(std::move(chat));
  }

  app.file_dialog = std::make_unique<linux_shell::GtkFileDialog>(*app.windows);

  state.hooks.request_games_sync = [&app] { request_games_sync(app); };

  // Self-update: its state, the background check 8 s from now, and the hook the shut-down reads.
  app.updates = std::make_unique<updates::UpdateService>(
      updates::Config{.dir = config_dir,
                      .version = ZT_PROGRAM_VERSION,
                      .history_url = "https://" + endpoints_in_use.maker_web_host + "/stream/history.json",
                      .log =
                          [&app](std::string_view kind, const std::string& text) {
                            if (State* live = app.live_state.load()) log_line(*live, kind, text);
                          },
                      .end = app.end.get_token()},
      updates::UpdaterSettings{
          .endpoint = endpoints_in_use.update_url,
          .public_key = endpoints_in_use.update_public_key,
          .current_version = ZT_PROGRAM_VERSION,
          .ca_file = endpoints_in_use.ca_file,
          .cache_dir = platform::path_text(p.folders.music_cache_dir().parent_path() / "zav-tiller"),
          .stop = app.end.get_token()},
      p.clock,
      updates::UpdateHooks{.emit_main =
                               [&windows = *app.windows](std::string_view event, std::string payload) {
                                 windows.emit("main", event, std::move(payload));
                               },
                           .stop_all_effects = [&state] { call_hook(state.hooks.stop_all_effects); },
                           .exit = [&ui = app.ui](int code) { ui.quit(code); }});
  state.hooks.update_installing = [&service = *app.updates] { return service.update_installing(); };
  app.updates->start_update_task();

  // The page's commands, in place before the page can call one.
  commands::ReapplySteps reapply = commands::shell_reapply_steps(state);
  reapply.chat_channel = [](const records::Config& settings) {
    chat::ChatTarget target = chat::chat_channel(settings);
    return std::pair{target.needed, std::move(target.channel)};
  };
  reapply.choose_chat_source = [&sources = *app.chat] { sources.choose_chat_source(true); };
  reapply.restart_donations = [&road = *app.donations] { road.restart(); };
  reapply.prune_unused_media = [&clock = p.clock, media_dir](const records::Config& settings) {
    effects::prune_unused_media(media_dir, settings, clock.unix_ms());
  };
  app.command_table = std::make_unique<commands::AppCommandTable>(commands::app_command_table());
  app.command_context = std::make_unique<commands::CommandContext>(commands::CommandContext{
      .state = &state,
      .shared_settings = app.shared_settings.get(),
      .links = {.web_host = endpoints_in_use.maker_web_host,
                .contact_url = endpoints_in_use.maker_contact_url},
      .shell_open = [&ui = app.ui](const std::string& address) { return shell_open(ui, address); },
      .reapply = std::move(reapply),
      .effects = app.effects.get(),
      .donations = app.donations.get(),
      .voice = app.voice.get(),
      .roulette = app.roulette.get(),
      .twitch_sign_ins = app.twitch_sign_ins.get(),
      .audio = app.audio.get(),
      .file_dialog = app.file_dialog.get(),
      .shell_ui = &app.ui,
      .system_language = p.folders.system_language(),
      .points = app.points.get(),
      .twitch_events = app.twitch_events.get(),
      .updates = app.updates.get()});
  app.task_pools = std::make_unique<commands::TaskPools>();
  app.windows->set_dispatcher(app.command_table->dispatcher(*app.command_context, *app.task_pools));

  // The main window, over the State its page reads, with the program's icon.
  linux_shell::set_default_window_icon(app_icon_image());
  app.windows->set_event_handler([&state](std::string_view label, platform::shell::WindowEvent event) {
    on_main_window_event(state, label, event);
  });
  if (Status window = create_main_window(state, true); !window) {
    return std::unexpected(i18n::tr("window.failed", {{"error", i18n::tr(window.error())}}));
  }

  // The tray and the hotkeys (which hand the effects engine its settings on the way).
  auto items = build_tray(state);
  if (!items) return std::unexpected(i18n::tr(items.error()));
  state.tray.set(*items);
  register_hotkeys(state);

  // Asked to end meanwhile: nothing of what follows starts, and main goes to the end.
  if (app.end.stop_requested()) return {};
  // The program's own rewards brought in step with the settings (once more from the start task).
  call_hook(state.hooks.spawn_rewards_sync);
  // The music: its player, its page server and its worker, before any chat message or donation can
  // ask for a song.
  start_music_road(app);

  // The donation connection, then the chat sources and their supervision.
  app.donations->restart();
  app.chat->choose_chat_source(true);
  app.chat->restart_chat_sources_later();
  // The channel-points intake, with the chat source just chosen.
  call_hook(state.hooks.restart_points);

  if (app.end.stop_requested()) return {};
  // The start task. Without a thread for it the program runs on without the registry entry, the
  // bridge and the river link, and says so.
  if (auto started = start_thread("start-task",
                                  [&app] {
                                    if (State* live = app.live_state.load()) {
                                      start_services(*live, app.keyring.get(), own_executable(),
                                                     bridge_tool_effects(*app.effects));
                                    }
                                  });
      started) {
    app.start_task = std::move(*started);
  } else {
    log_line(state, "error", i18n::tr("start.no_thread", {{"error", started.error()}}));
  }

  if (app.end.stop_requested()) return {};
  // The games' live state: the listener, then the writer of the games' config files that point the
  // games at it. Both carry this install's token, so only the games' own posts count.
  const ai::gsi::GsiLog gsi_log = [&app](std::string_view kind, std::string text) {
    if (State* live = app.live_state.load()) log_line(*live, kind, std::move(text));
  };
  const std::string gsi_token = ai::gsi::load_gsi_token(local_dir, p.random, gsi_log);
  auto listener =
      ai::gsi::spawn_gsi_listener(endpoints_in_use.gsi_port, ai::gsi::GsiTarget{app.ai, gsi_token}, gsi_log);
  if (!listener) return std::unexpected(i18n::tr(listener.error()));
  app.gsi_listener = std::move(*listener);
  auto writer = ai::gsi::spawn_gsi_config_writer(endpoints_in_use.gsi_port, gsi_token, gsi_log);
  if (!writer) return std::unexpected(i18n::tr(writer.error()));
  app.gsi_config_writer = std::move(*writer);
  return {};
}

}  // namespace zt::app
