/*
 * Puts the program on the shared application list, registers its bridge tools and then calls three
 * hooks, all in order on the calling thread; only a null keyring stops the run.
 */
#include "app/start_task.hpp"

#include <filesystem>
#include <system_error>

#include "platform/files.hpp"
#include "zav/i18n/i18n.hpp"
#include "zav/registry/apps.hpp"

namespace zt::app {

zav::AppEntry program_entry(std::string exe) {
  return {
      .id = "stream", .name = "ZAV Tiller", .version = ZT_PROGRAM_VERSION, .exe = std::move(exe), .seen = 0};
}

std::string own_executable() {
  std::error_code error;
  // The error_code overload hands a failed read back in `error` instead of throwing, which is what
  // lets the empty string be returned.
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : platform::path_text(path);
}

void start_services(State& state, const keyring::Keyring* keyring, const std::string& exe,
                    BridgeToolEffects effects, bridge::BridgeOptions bridge_options) {
  if (keyring == nullptr) return;
  if (Status registered =
          zav::apps_register(*keyring, program_entry(exe), state.platform.folders.app_registry_dir());
      !registered) {
    log_line(state, "info", i18n::tr("start.keyring_failed", {{"error", i18n::tr(registered.error())}}));
  }
  register_bridge_tools(state, std::move(effects), *keyring, bridge_options);
  call_hook(state.hooks.spawn_river_thread);
  call_hook(state.hooks.spawn_rewards_sync);
  call_hook(state.hooks.request_games_sync);
}

}  // namespace zt::app
