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

namespace zt::effects {
class EffectsEngine;
}
namespace zt::app {
class DonationRoad;
}
namespace zt::voice {
struct VoiceControls;
}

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
};

using AppCommandTable = CommandTable<CommandContext>;

[[nodiscard]] AppCommandTable app_command_table();

// kill, counts, open_windows, ddc_monitors.
void add_effects_commands(AppCommandTable& table);
// reconnect, test_amount, game_data, ai_probe.
void add_donation_commands(AppCommandTable& table);
// installed_steam, steam_accounts, read_binds.
void add_steam_commands(AppCommandTable& table);

// tts_skip, tts_clear, tts_test, set_voice_muted, learn_reward.
void add_voice_commands(AppCommandTable& table);

// The `st` argument: the State, or the failure of a command called before set-up registered it.
[[nodiscard]] Taken<State*> take_state(const CommandContext& context, std::string_view command);

}  // namespace zt::app::commands
