// The calls the shell makes into the feature subsystems: stopping, muting, pausing, ending.
//
// The tray, the hotkeys, the stop command and the shut-down reach the effects engine, the speech
// worker, the music requests and the channel-points rewards only through these. Set-up fills each one
// when it has started the subsystem that answers it, before the tray, the hotkeys and the first
// connection thread start; nothing changes them afterwards, so they are read without a lock.
//
// An empty hook means that its subsystem is not running in this process: there is nothing of it to
// stop, mute or pause, and the step is skipped.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "codec/records/settings.hpp"
#include "core/refund_lines.hpp"

namespace zt::app {

struct SubsystemHooks {
  // The end closes the intake before it raises the stop: the effects engine takes no new job, the
  // bridge runs no tool, and donations, redemptions, chat and song requests make no new work. Jobs
  // still queued end as not run while their owners live. Any thread; called once by begin_exit.
  std::function<void()> close_intake;
  // Effects engine: ends every running and queued effect and gives back what they hold (keys and
  // buttons held down, blocked input, dimming, brightness, mouse speed). Any thread.
  std::function<void()> stop_all_effects;
  // Effects engine: takes the stop hotkey into the keys that input blocking lets through, from this
  // copy of the settings (and, once the roulette runs, refreshes its page).
  std::function<void(const records::Config&)> apply_effects_settings;
  // Overlay: dims the screen to `level` (0 clears) in `color`, fading over `fade_ms`.
  std::function<void(std::uint8_t level, const std::string& color, std::uint32_t fade_ms)> overlay_dim;
  // Overlay: shows the media item of an effect step from its file's full path.
  std::function<void(const std::string& path, const records::Media& media)> show_overlay_media;
  // Overlay: removes every media item.
  std::function<void()> clear_overlay_media;
  // Roulette: the OBS page's "hide" (a stop ends what it shows).
  std::function<void()> hide_roulette_page;

  // Speech: drops every phrase waiting to be read.
  std::function<void()> tts_queue_clear;
  // Speech: the number of phrases waiting to be read.
  std::function<std::uint64_t()> tts_queue_length;
  // Speech: one more skip, which ends the phrase being read (the counter the skip command raises).
  std::function<void()> tts_skip;
  // Speech: switches the chat voice off (`muted` true) or on, saves the setting, tells the pages and
  // logs why with `reason` (an already translated text: "tray menu", "hotkey").
  std::function<void(bool muted, std::string reason)> apply_voice_mute;
  // Chat river: whether the link to the maker's moderation program is up.
  std::function<bool()> river_connected;
  // Chat river: starts the link to the moderation program's bridge (once; later calls do nothing).
  std::function<void()> spawn_river_thread;

  // Music requests: skips and refunds every queued request ("music.app_closed") and removes the
  // music cache.
  std::function<void()> music_app_closed;
  // Music requests: sends the local server's pages their texts again after a language change.
  std::function<void()> push_page_strings;

  // Channel points: pauses the rewards this program created on Twitch; returns once that is done or
  // 4 s have passed, whichever is first.
  std::function<void()> pause_owned_rewards;
  // Channel points: brings the rewards' enabled state in line with the settings, on a thread of its
  // own.
  std::function<void()> spawn_rewards_sync;
  // Channel points: marks a redemption FULFILLED (true) or CANCELED, refunding it (false), on a
  // thread of its own, then a refund's feed line once Twitch has answered. Returns at once.
  std::function<void(const std::string& reward_id, const std::string& redemption_id, bool fulfilled,
                     std::optional<RefundLines> lines)>
      mark_redemption;
  // Channel points and Twitch events: starts their intake again with the current sign-in (or ends
  // it when there is none). Returns at once.
  std::function<void()> restart_points;

  // The games catalogue: downloads the list and the changed documents on a thread of its own, at
  // most once a minute and only with a sign-in to the maker's service. Returns at once.
  std::function<void()> request_games_sync;

  // Updates: true while an update is being installed.
  std::function<bool()> update_installing;

  // Shared settings: the theme the pages show now, so that a new main window is painted in its
  // colour before its page has drawn.
  std::function<std::string()> current_theme;
};

// Runs a hook when its subsystem is there.
template <class F, class... Args>
void call_hook(const F& hook, Args&&... args) {
  if (hook) hook(std::forward<Args>(args)...);
}

}  // namespace zt::app
