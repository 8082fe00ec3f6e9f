// The tray icon and its menu: open, donations on/off, chat voice on/off, stop everything, quit.
//
// A left click (the host's Activate) shows the main window; the menu opens on the right click. The
// two check entries show the settings (`paused`, `tts.muted`) and are set again whenever these are
// saved; choosing one changes the setting, never the mark by itself.
#pragma once

#include <string_view>

#include "app/state.hpp"
#include "core/result.hpp"
#include "platform/shell/tray.hpp"

namespace zt::app {

namespace tray_entry {
inline constexpr std::string_view open = "open";
inline constexpr std::string_view donations = "donations";
inline constexpr std::string_view voice = "voice";
inline constexpr std::string_view stop = "stop";
inline constexpr std::string_view quit = "quit";
}  // namespace tray_entry

// The menu in the current language: open, separator, donations, voice, stop, separator, quit.
[[nodiscard]] platform::shell::TraySpec tray_spec(bool paused, bool muted);

// The program's icon as it is built in (a 128 px PNG drawn from its SVG), for the tray item and the
// windows.
[[nodiscard]] std::string_view app_icon_image();

// Main thread, once. Shows the tray; fails with the tray's "shell.tray_failed" {error}. A desktop
// without any tray host is not a failure.
[[nodiscard]] Result<TrayItems> build_tray(State& state);

// Any thread. Each does nothing until set-up has stored the tray's items.
// The five labels again in the current language (after a language change).
void tray_relabel(State& state);
// "donations" ticked exactly when `paused` is false, "voice" exactly when `tts.muted` is false.
void tray_set_checks(State& state);

// Main thread: a chosen menu entry; an unknown id does nothing.
void on_tray_menu(State& state, std::string_view id);

}  // namespace zt::app
