// The two commands through which the main window reads and saves the whole settings record.
//
// get_state gives the page its copy of the settings (with the widget token in clear, so the page can
// show it and send it back; the Twitch tokens always blank), the two connection statuses and the
// event feed. save_config makes the page's record the program's settings: it keeps what the back end
// owns, installs the record, writes config.json and re-applies to each running part only what
// changed, in a fixed order.
//
// Thread rules: both run on the IPC thread. Lock order as the State documents it: settings,
// donation status, chat status, log ring. save_config holds only the settings lock, and only while
// it merges and installs the record; the write and the re-apply steps run without it.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <utility>

#include "app/state.hpp"
#include "codec/records/settings.hpp"

namespace zt::app::commands {

// The re-apply steps of save_config, each filled by set-up once its part runs; an empty step is a
// part that does not run in this process and is skipped. Any thread may run them (the IPC thread
// does); each handles and reports its own failures.
struct ReapplySteps {
  // Channel points: brings the rewards on Twitch in line with the settings, on a thread of its own.
  std::function<void()> spawn_rewards_sync;
  // Removes media files that no step of the settings refers to any more.
  std::function<void(const records::Config& settings)> prune_unused_media;
  // Restarts the channel-points intake.
  std::function<void()> restart_points;
  // Music requests: tells the player what changed between the two sections.
  std::function<void(const records::MusicConfig& old_music, const records::MusicConfig& new_music)>
      apply_music_config_change;
  // Restarts the donation connection with the stored token.
  std::function<void()> restart_donations;
  // Registers the three hotkeys again; hands the effects engine its settings on the way.
  std::function<void()> register_hotkeys;
  // Speech: drops every waiting phrase.
  std::function<void()> tts_queue_clear;
  // Sets the tray's check marks from the live settings.
  std::function<void()> tray_set_checks;
  // Chat: whether a chat source is needed and for which channel; and the forced restart of the
  // sources when that changed. Both or neither.
  std::function<std::pair<bool, std::string>(const records::Config& settings)> chat_channel;
  std::function<void()> choose_chat_source;
  // Effects engine: takes its part of the settings (the stop hotkey, the roulette page).
  std::function<void(const records::Config& settings)> apply_effects_settings;
};

// The steps of the parts that run now, from the State's hooks and the shell's own operations: the
// hotkeys, the tray's check marks, the rewards sync, the speech queue and the effects settings.
// Set-up adds the others as their parts start.
[[nodiscard]] ReapplySteps shell_reapply_steps(State& state);

// The reply {"config","status","twitch","log"} as JSON text.
[[nodiscard]] std::string get_state(State& state);

// Replaces the incoming widget token by the one a pasted widget link holds, merges what the back
// end owns, installs the record, writes config.json and re-applies. A failed write answers its
// display text; the new settings then stay in memory and are re-applied all the same, so a changed
// token, hotkey or channel is never left unapplied.
[[nodiscard]] std::expected<void, std::string> save_config(State& state, const ReapplySteps& steps,
                                                           records::Config incoming);

}  // namespace zt::app::commands
