// The program's command table: every command the pages may call whose part is built, by name.
// Each part registers its own commands here as it joins the program.
#pragma once

#include <string>
#include <string_view>

#include "app/commands/dispatcher.hpp"
#include "app/commands/settings_commands.hpp"
#include "app/external_link.hpp"
#include "app/state.hpp"
#include "zav/settings/shared_settings.hpp"

namespace zt::platform {
class Audio;
}
namespace zt::platform::shell {
class FileDialog;
class ShellUi;
}  // namespace zt::platform::shell
namespace zt::effects {
class EffectsEngine;
}
namespace zt::updates {
class UpdateService;
}
namespace zt::app {
class DonationRoad;
class TwitchSignIns;
}  // namespace zt::app
namespace zt::points {
struct PointsContext;
}
namespace zt::voice {
struct VoiceControls;
}
namespace zt::roulette {
class Roulette;
}
namespace zt::twitch_events {
struct TwitchEventServices;
}  // namespace zt::twitch_events

namespace zt::app::commands {

// What the commands reach. Set-up fills it before the first page is shown and keeps it for the
// life of the program; nothing changes it afterwards.
struct CommandContext {
  // Null until set-up has built the State: commands that need it fail until then.
  State* state = nullptr;
  zav::SharedSettings* shared_settings = nullptr;
  MakerLinks links;
  ShellOpen shell_open;
  ReapplySteps reapply;
  // Null while their part does not run in this process: the commands that need one answer so.
  effects::EffectsEngine* effects = nullptr;
  DonationRoad* donations = nullptr;
  voice::VoiceControls* voice = nullptr;
  roulette::Roulette* roulette = nullptr;
  TwitchSignIns* twitch_sign_ins = nullptr;
  // The sound facility (its output list); null without one: the list is empty.
  platform::Audio* audio = nullptr;
  // The open-file dialog and the main thread it runs on; null without a desktop: no file is chosen.
  platform::shell::FileDialog* file_dialog = nullptr;
  platform::shell::ShellUi* shell_ui = nullptr;
  // The session's language as the environment spells it, for the desktop entries' names.
  std::string system_language;
  const points::PointsContext* points = nullptr;
  const twitch_events::TwitchEventServices* twitch_events = nullptr;
  updates::UpdateService* updates = nullptr;
};

using AppCommandTable = CommandTable<CommandContext>;

[[nodiscard]] AppCommandTable app_command_table();

// kill, counts, media_path, media_save, open_windows, ddc_monitors.
void add_effects_commands(AppCommandTable& table);
// update_state, update_check, update_install, update_skip, update_seen, update_history.
void add_update_commands(AppCommandTable& table);
// reconnect, test_amount, game_data, ai_games, ai_probe.
void add_donation_commands(AppCommandTable& table);
// roulette_test, roulette_state, roulette_reset_cooldowns.
void add_roulette_commands(AppCommandTable& table);
// twitch_login, points_info, twitch_events_info, twitch_events_test.
void add_twitch_commands(AppCommandTable& table);
// installed_steam, steam_accounts, read_binds.
void add_steam_commands(AppCommandTable& table);
// installed_apps, pick_program, relaunch_admin, tts_info.
void add_program_commands(AppCommandTable& table);

// Channel points need a signed-in account with both redemption scopes.
[[nodiscard]] bool channel_points_allowed(const records::Auth& auth);

// tts_skip, tts_clear, tts_test, set_voice_muted, learn_reward.
void add_voice_commands(AppCommandTable& table);

// The `st` argument: the State, or the failure of a command called before set-up registered it.
[[nodiscard]] Taken<State*> take_state(const CommandContext& context, std::string_view command);

}  // namespace zt::app::commands
