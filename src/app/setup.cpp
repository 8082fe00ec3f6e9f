#include "app/setup.hpp"

#include <cstdlib>
#include <string_view>

#include "app/control.hpp"
#include "app/main_window.hpp"
#include "app/tray_menu.hpp"
#include "embedded/app_assets.hpp"
#include "embedded/app_catalogue.hpp"
#include "platform/files.hpp"
#include "zav/i18n/i18n.hpp"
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

App::~App() {
  live_state.store(nullptr);
  if (shared_settings) shared_settings->stop_watchers();
  // The windows first: that ends the IPC thread, so no page command is still running on the State,
  // the commands or their pools when they go.
  windows.reset();
}

void language_change_hook(State& state) {
  tray_relabel(state);
  call_hook(state.hooks.push_page_strings);
}

std::expected<void, std::string> setup_app(App& app) {
  // The folders.
  auto made = platform::LinuxPlatform::create();
  if (!made) return std::unexpected(i18n::tr(made.error()));
  app.platform = std::move(*made);
  platform::Platform& p = app.platform->platform();
  const std::filesystem::path config_dir = p.folders.config_dir();

  // The web context: the built-in pages and the media folder. Windows come later. ZT_TRACE_COMMANDS=1
  // is the diagnostics switch that lists the pages' command names on stderr.
  const char* trace = std::getenv("ZT_TRACE_COMMANDS");
  app.windows = std::make_unique<linux_shell::WebHost>(
      app.ui, linux_shell::WebHostConfig{.assets = embedded::app_assets(),
                                         .media_dir = platform::path_text(config_dir / "media"),
                                         .ephemeral = false,
                                         .trace_commands = trace && std::string_view(trace) == "1"});

  // The catalogues and the shared language and theme, followed while other programs change them.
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

  // The shell's facilities and the State over them.
  app.tray = std::make_unique<linux_shell::StatusTray>(app.ui);
  app.hotkeys = std::make_unique<linux_shell::XHotkeys>();
  app.state =
      std::make_unique<State>(p, Desktop{app.ui, *app.windows, *app.tray, *app.hotkeys}, *app.settings);
  State& state = *app.state;
  app.live_state.store(&state);

  // The page's commands, in place before the page can call one.
  app.command_table = std::make_unique<commands::AppCommandTable>(commands::app_command_table());
  app.command_context = std::make_unique<commands::CommandContext>(commands::CommandContext{
      .state = &state,
      .shared_settings = app.shared_settings.get(),
      .links = built_in_maker_links(),
      .shell_open = [&ui = app.ui](const std::string& address) { return shell_open(ui, address); },
      .reapply = commands::shell_reapply_steps(state)});
  app.task_pools = std::make_unique<commands::TaskPools>();
  app.windows->set_dispatcher(app.command_table->dispatcher(*app.command_context, *app.task_pools));

  // The main window.
  app.windows->set_event_handler([&state](std::string_view label, platform::shell::WindowEvent event) {
    on_main_window_event(state, label, event);
  });
  if (Status window = create_main_window(state, true); !window) {
    return std::unexpected(i18n::tr("window.failed", {{"error", i18n::tr(window.error())}}));
  }

  // The tray and the hotkeys.
  auto items = build_tray(state);
  if (!items) return std::unexpected(i18n::tr(items.error()));
  state.tray.set(*items);
  register_hotkeys(state);
  return {};
}

}  // namespace zt::app
