// The main window: made at start, brought up from the tray and by a second start, closed into the
// tray or closed for good.
//
// Closing is never immediate: the page first saves its last edit (it gets at most 500 ms), and only
// then is the window destroyed. With `close_to_tray` on, the window's place is remembered and the
// program goes on in the tray; the next show re-creates the window there. With it off, the window's
// destruction ends the program.
#pragma once

#include <chrono>
#include <string_view>

#include "app/state.hpp"
#include "core/result.hpp"
#include "platform/shell/web_windows.hpp"

namespace zt::app {

inline constexpr std::string_view kMainWindow = "main";
// How long the page may take to save its last edit before its window goes.
inline constexpr std::chrono::milliseconds kPageFlushLimit{500};
// A re-creation waits up to 40 × 50 ms for the old window to be gone.
inline constexpr int kReopenTries = 40;
inline constexpr std::chrono::milliseconds kReopenPause{50};

// `theme`: the shared theme, whose page colour the window shows before its page draws; a name that
// is not a built-in theme gives the first theme's colour.
[[nodiscard]] platform::shell::WindowSpec main_window_spec(bool visible, std::string_view theme = "studio");

// The solid page colour of a theme, "#rrggbb", as the main page's style sheet paints it.
[[nodiscard]] std::string_view theme_background(std::string_view theme);

// Main thread. Fails with the shell's "shell.window_exists" or "shell.window_failed" {label}.
[[nodiscard]] Status create_main_window(State& state, bool visible);

// Main thread. Shows, un-minimises and focuses the window; when there is none (or it is on its way
// out), re-creates it where it was closed into the tray. At most one re-creation runs at a time; a
// failed one is logged ("window.failed") and the next call tries again.
void show_main_window(State& state);

// Main thread: the handler of every window's events; acts only for the main window.
void on_main_window_event(State& state, std::string_view label, platform::shell::WindowEvent event);

// Main thread. Lets the page save, then ends the run loop with exit code 0 (the tray's "quit").
void flush_and_quit(State& state);

}  // namespace zt::app
