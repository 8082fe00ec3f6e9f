#include "app/commands/settings_commands.hpp"

#include <map>
#include <optional>
#include <vector>

#include "ai/key_actions.hpp"
#include "app/adapters.hpp"
#include "app/control.hpp"
#include "app/selection.hpp"
#include "app/tray_menu.hpp"
#include "codec/json/writer.hpp"
#include "codec/records/payloads.hpp"
#include "codec/records/sections.hpp"
#include "codec/records/writers.hpp"
#include "music/actions.hpp"
#include "shared/config/snapshots.hpp"
#include "shared/config/widget_link.hpp"
#include "zav/i18n/i18n.hpp"

namespace zt::app::commands {
namespace {

struct StateCopy {
  records::Config settings;
  StatusInfo status;
  StatusInfo twitch;
  std::vector<LogEntry> log;
};

bool needs_points_intake(const records::Config& c) {
  for (const ai::KeyActionRef& ref : ai::all_key_actions(c)) {
    if (ref.action->points_on) return true;
  }
  return c.music.enabled && c.music.points.on;
}

// Keeps what only the back end writes: the page's copy of these may be stale or made up.
void keep_back_end_values(const records::Config& current, records::Config& incoming) {
  incoming.streaks = current.streaks;
  incoming.twitch_auth = clone_auth(current.twitch_auth);
  incoming.twitch_here_off = current.twitch_here_off;
  incoming.music.points.reward_id = current.music.points.reward_id;
  incoming.music.key = current.music.key;
  incoming.music.dock_key = current.music.dock_key;
  incoming.owned_rewards = current.owned_rewards;
}

// A page that never saw a reward id (a rule or an action made before the reward was created) sends
// it empty; the id the rewards sync stored stays with the rule or action of the same id.
void keep_reward_ids(const records::Config& current, records::Config& incoming) {
  for (records::Rule& rule : incoming.rules) {
    if (!rule.reward.id.empty()) continue;
    for (const records::Rule& old_rule : current.rules) {
      if (old_rule.id == rule.id) {
        rule.reward.id = old_rule.reward.id;
        break;
      }
    }
  }

  // Key actions by their key ("game:id", or the bare id of a custom action, ':' and all): every
  // action with an empty reward id gets the stored one of its key, so two actions sharing an id both
  // keep it.
  std::vector<records::KeyActionRef> stored_refs;
  for (const ai::KeyActionRef& ref : ai::all_key_actions(current))
    stored_refs.push_back({ref.game, ref.action});
  const auto stored = records::action_reward_index(stored_refs);
  auto keep = [&stored](std::string_view key, records::AiAction& action) {
    if (!action.reward.id.empty()) return;
    const auto kept = stored.find(key);
    if (kept != stored.end() && !kept->second.empty()) action.reward.id = kept->second;
  };
  for (records::AiAction& action : incoming.ai.custom) keep(action.id, action);
  for (auto& [game, list] : incoming.ai.games) {
    for (records::AiAction& action : list) keep(game + ":" + action.id, action);
  }
}

bool music_points_differ(const records::MusicConfig& a, const records::MusicConfig& b) {
  return a.enabled != b.enabled || a.points.on != b.points.on || a.points.title != b.points.title ||
         a.points.cost != b.points.cost || a.points.prompt != b.points.prompt ||
         a.points.cooldown_s != b.points.cooldown_s;
}

// Steps 8 to 15 of a save, in their order, for the record that replaced `old`.
void reapply(const ReapplySteps& steps, const records::Config& old, const records::Config& now) {
  if (records::rules_json(old) != records::rules_json(now) ||
      records::ai_sections_json(old) != records::ai_sections_json(now) || old.paused != now.paused) {
    call_hook(steps.spawn_rewards_sync);
    call_hook(steps.prune_unused_media, now);
  }

  if (needs_points_intake(old) != needs_points_intake(now) ||
      records::twitch_events_json(old) != records::twitch_events_json(now) ||
      old.tts.client_id != now.tts.client_id) {
    call_hook(steps.restart_points);
  }

  if (music_points_differ(old.music, now.music)) call_hook(steps.spawn_rewards_sync);

  call_hook(steps.apply_music_config_change, old.music, now.music);

  if (old.token != now.token) call_hook(steps.restart_donations);

  const bool hotkeys_changed = old.kill_hotkey != now.kill_hotkey ||
                               old.tts.toggle_hotkey != now.tts.toggle_hotkey ||
                               old.tts.skip_hotkey != now.tts.skip_hotkey;
  if (hotkeys_changed) call_hook(steps.register_hotkeys);

  if (old.paused != now.paused || old.tts.muted != now.tts.muted) {
    if (!old.tts.muted && now.tts.muted) call_hook(steps.tts_queue_clear);
    call_hook(steps.tray_set_checks);
  }

  if (steps.chat_channel && steps.chat_channel(old) != steps.chat_channel(now)) {
    call_hook(steps.choose_chat_source);
  }

  // Registering the hotkeys has handed the effects engine these settings already.
  if (!hotkeys_changed || !steps.register_hotkeys) call_hook(steps.apply_effects_settings, now);
}

}  // namespace

ReapplySteps shell_reapply_steps(State& state) {
  ReapplySteps steps;
  // Each step reads the hook when it runs, so one filled in after this call is still reached.
  steps.spawn_rewards_sync = [&state] { call_hook(state.hooks.spawn_rewards_sync); };
  steps.restart_points = [&state] { call_hook(state.hooks.restart_points); };
  steps.tts_queue_clear = [&state] { call_hook(state.hooks.tts_queue_clear); };
  steps.apply_effects_settings = [&state](const records::Config& settings) {
    call_hook(state.hooks.apply_effects_settings, settings);
  };
  steps.register_hotkeys = [&state] { register_hotkeys(state); };
  steps.tray_set_checks = [&state] { tray_set_checks(state); };
  steps.apply_music_config_change = [&state](const records::MusicConfig& previous,
                                             const records::MusicConfig& now) {
    music::MusicContext music = music_context(state);
    music::apply_music_config_change(music, previous, now);
  };
  return steps;
}

std::string get_state(State& state) {
  StateCopy copy;
  state.config.read([&](const records::Config& live) {
    copy.settings = config::clone_config(live);
    auto status = state.status.lock();
    auto twitch = state.twitch_status.lock();
    auto log = state.log.lock();
    copy.status = status.value;
    copy.twitch = twitch.value;
    copy.log.assign(log.value.begin(), log.value.end());
    // Released in the reverse order: log, chat status, donation status, then the settings.
  });

  // The page's form of the settings, Twitch tokens blank, with the widget token added.
  std::string out;
  json::Writer w(out, json::Form::compact);
  records::write_state_reply(copy.settings, copy.status, copy.twitch, copy.log, w);
  return out;
}

std::expected<void, std::string> save_config(State& state, const ReapplySteps& steps,
                                             records::Config incoming) {
  incoming.token = config::token_from_widget_link(incoming.token);

  std::optional<records::Config> old;
  auto pending = state.config.change([&](records::Config& live) {
    keep_back_end_values(live, incoming);
    keep_reward_ids(live, incoming);
    old.emplace(std::move(live));
    live = config::clone_config(incoming);
    return true;
  });

  Status saved = ok();
  if (pending) saved = state.config.save(*pending);
  reapply(steps, *old, incoming);
  if (!saved) {
    // The feed keeps the reason after the page's toast is gone (a run that may not save says it once).
    std::string why = i18n::tr(saved.error());
    if (!state.config.read_only_failure() || state.config.take_read_only_notice())
      log_line(state, "error", i18n::tr("app.save_failed", {{"error", why}}));
    return std::unexpected(std::move(why));
  }
  return {};
}

}  // namespace zt::app::commands
