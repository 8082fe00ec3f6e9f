/*
 * Turns hotkey presses and switch requests into changes of the shared state. register_hotkeys()
 * gives each filled slot a callback into on_hotkey(), which picks the action. The actions reach
 * effects, voice and rewards through state.hooks, while a pause goes through state.config and is
 * then saved and published.
 */
#include "app/control.hpp"

#include <string>
#include <vector>

#include "core/utf8.hpp"
#include "zav/i18n/i18n.hpp"

namespace zt::app {

namespace shell = platform::shell;

namespace {

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// `registered` holds the texts accepted so far in this pass. A refused text is not added, so if
// two slots both say "Ctrl+Foo", each is tried and each gets its own "control.hotkey_failed" line.
void register_slot(State& state, std::vector<std::string>& registered, std::string_view setting,
                   HotkeyAction action) {
  const std::string keys(trim_unicode_white_space(setting));
  if (keys.empty()) return;
  for (const auto& earlier : registered) {
    if (equal_ignoring_ascii_case(earlier, keys)) {
      log_line(state, "error", i18n::tr("control.hotkey_twice", {{"keys", keys}}));
      return;
    }
  }
  // The callback keeps a reference to the state, which must outlive the registration.
  Status added = state.desktop.hotkeys.add(
      keys, [&state, action](shell::KeyState key_state) { on_hotkey(state, action, key_state); });
  if (added) {
    registered.push_back(keys);
  } else if (added.error().key == "hotkey.registered_twice") {
    // The same keys written another way ("Shift+Ctrl+End" after "Ctrl+Shift+End").
    log_line(state, "error", i18n::tr("control.hotkey_twice", {{"keys", keys}}));
  } else {
    log_line(state, "error",
             i18n::tr("control.hotkey_failed", {{"keys", keys}, {"error", i18n::tr(added.error())}}));
  }
}

}  // namespace

void register_hotkeys(State& state) {
  if (!state.desktop.ui.on_main_thread()) {
    // The settings are read when the posted call runs, so a change made in between is picked up.
    state.desktop.ui.post([&state] { register_hotkeys(state); });
    return;
  }
  // Must come before the slots: combinations still held from the last pass would clash with the
  // new ones.
  state.desktop.hotkeys.remove_all();
  records::Config settings = state.config.snapshot();
  call_hook(state.hooks.apply_effects_settings, settings);
  std::vector<std::string> registered;
  register_slot(state, registered, settings.kill_hotkey, HotkeyAction::stop);
  register_slot(state, registered, settings.tts.toggle_hotkey, HotkeyAction::voice);
  register_slot(state, registered, settings.tts.skip_hotkey, HotkeyAction::skip);
}

void on_hotkey(State& state, HotkeyAction action, shell::KeyState key_state) {
  if (key_state != shell::KeyState::pressed) return;
  switch (action) {
    case HotkeyAction::stop: stop_everything(state); return;
    case HotkeyAction::voice: toggle_voice(state, "control.by_hotkey"); return;
    case HotkeyAction::skip: call_hook(state.hooks.tts_skip); return;
  }
}

void stop_everything(State& state) {
  call_hook(state.hooks.stop_all_effects);
  call_hook(state.hooks.hide_roulette_page);
  call_hook(state.hooks.tts_queue_clear);
  auto copy = state.config.change([](records::Config& c) {
    // Set, not flipped: a second press leaves the donations paused.
    c.paused = true;
    return true;
  });
  if (copy) save_and_publish_config(state, *copy);
  call_hook(state.hooks.spawn_rewards_sync);
}

void toggle_donations(State& state) {
  bool was_paused = false;
  auto copy = state.config.change([&](records::Config& c) {
    // Taken in the same hold as the flip, so the line logged below matches this flip even when two
    // threads toggle at once.
    was_paused = c.paused;
    c.paused = !c.paused;
    return true;
  });
  if (copy) save_and_publish_config(state, *copy);
  call_hook(state.hooks.spawn_rewards_sync);
  log_line(state, "info", i18n::tr(was_paused ? "control.resumed" : "control.paused"));
}

void toggle_voice(State& state, std::string_view reason_key) {
  // `tts.muted` is not written here; the hook gets the wanted value, true when the voice is now
  // on.
  const bool muted = state.config.read([](const records::Config& c) { return c.tts.muted; });
  call_hook(state.hooks.apply_voice_mute, !muted, i18n::tr(reason_key));
}

}  // namespace zt::app
