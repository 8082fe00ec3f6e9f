#include "app/control.hpp"

#include <string>
#include <vector>

#include "zav/i18n/i18n.hpp"

namespace zt::app {

namespace shell = platform::shell;

namespace {

// Unicode's White_Space property: 25 code points, stable since Unicode 6.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The scalar encoded by exactly `bytes` (one to four bytes), or none when they are not one.
std::optional<char32_t> decode_one(std::string_view bytes) {
  const auto lead = static_cast<unsigned char>(bytes.front());
  std::size_t length = lead < 0x80             ? 1
                       : (lead & 0xE0) == 0xC0 ? 2
                       : (lead & 0xF0) == 0xE0 ? 3
                       : (lead & 0xF8) == 0xF0 ? 4
                                               : 0;
  if (length == 0 || length != bytes.size()) return std::nullopt;
  if (length == 1) return lead;
  static constexpr unsigned char kLeadBits[] = {0, 0, 0x1F, 0x0F, 0x07};
  char32_t c = lead & kLeadBits[length];
  for (std::size_t i = 1; i < length; ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    c = (c << 6) | (b & 0x3F);
  }
  return c;
}

std::size_t sequence_length(unsigned char lead) {
  return lead < 0x80             ? 1
         : (lead & 0xE0) == 0xC0 ? 2
         : (lead & 0xF0) == 0xE0 ? 3
         : (lead & 0xF8) == 0xF0 ? 4
                                 : 1;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

void register_slot(State& state, std::vector<std::string>& registered, std::string_view setting,
                   HotkeyAction action) {
  const std::string keys(trim_white_space(setting));
  if (keys.empty()) return;
  for (const auto& earlier : registered) {
    if (equal_ignoring_ascii_case(earlier, keys)) {
      log_line(state, "error", i18n::tr("control.hotkey_twice", {{"keys", keys}}));
      return;
    }
  }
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

std::string_view trim_white_space(std::string_view text) {
  while (!text.empty()) {
    const std::size_t n = std::min(sequence_length(static_cast<unsigned char>(text.front())), text.size());
    auto c = decode_one(text.substr(0, n));
    if (!c || !is_white_space(*c)) break;
    text.remove_prefix(n);
  }
  while (!text.empty()) {
    // Back over the continuation bytes to the last scalar's first byte.
    std::size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
      --start;
    auto c = decode_one(text.substr(start));
    if (!c || !is_white_space(*c)) break;
    text.remove_suffix(text.size() - start);
  }
  return text;
}

void register_hotkeys(State& state) {
  if (!state.desktop.ui.on_main_thread()) {
    state.desktop.ui.post([&state] { register_hotkeys(state); });
    return;
  }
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
    c.paused = true;
    return true;
  });
  if (copy) save_and_publish_config(state, *copy);
  call_hook(state.hooks.spawn_rewards_sync);
}

void toggle_donations(State& state) {
  bool was_paused = false;
  auto copy = state.config.change([&](records::Config& c) {
    was_paused = c.paused;
    c.paused = !c.paused;
    return true;
  });
  if (copy) save_and_publish_config(state, *copy);
  call_hook(state.hooks.spawn_rewards_sync);
  log_line(state, "info", i18n::tr(was_paused ? "control.resumed" : "control.paused"));
}

void toggle_voice(State& state, std::string_view reason_key) {
  const bool muted = state.config.read([](const records::Config& c) { return c.tts.muted; });
  call_hook(state.hooks.apply_voice_mute, !muted, i18n::tr(reason_key));
}

}  // namespace zt::app
