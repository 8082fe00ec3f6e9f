#include "app/main_window.hpp"

#include "app/shutdown.hpp"
#include "zav/i18n/i18n.hpp"

namespace zt::app {

namespace shell = platform::shell;

std::string_view theme_background(std::string_view theme) {
  // The --bg-solid of each theme in ui/main/main.css; the first is the default.
  static constexpr std::pair<std::string_view, std::string_view> colours[] = {
      {"studio", "#0e0a19"}, {"silence", "#f2f0eb"}, {"night", "#0b0b0c"},
      {"fog", "#171b24"},    {"amber", "#1a1714"},
  };
  for (const auto& [name, colour] : colours) {
    if (name == theme) return colour;
  }
  return colours[0].second;
}

shell::WindowSpec main_window_spec(bool visible, std::string_view theme) {
  shell::WindowSpec spec;
  spec.label = std::string(kMainWindow);
  spec.title = "ZAV Tiller";
  spec.page = "main/index.html";  // the frame, below tiller://app/
  spec.width = 1180;
  spec.height = 780;
  spec.min_width = 900;
  spec.min_height = 620;
  spec.visible = visible;
  spec.undecorated = true;
  spec.background = std::string(theme_background(theme));
  return spec;
}

Status create_main_window(State& state, bool visible) {
  const std::string theme = state.hooks.current_theme ? state.hooks.current_theme() : std::string();
  return state.desktop.windows.create(main_window_spec(visible, theme));
}

namespace {

void bring_up(shell::WebWindows& windows) {
  // Each step may fail on a window that is going; the others are still worth trying.
  (void)windows.show(kMainWindow);
  (void)windows.unminimize(kMainWindow);
  (void)windows.focus(kMainWindow);
}

bool main_window_present(State& state) {
  return state.desktop.windows.exists(kMainWindow) && !state.main_window.closing.load();
}

// One try of the re-creation. The old window may still be on its way out (its page saving), so a
// try that finds it waits a little and tries again.
void reopen_attempt(State& state, int attempt) {
  auto& windows = state.desktop.windows;
  if (!windows.exists(kMainWindow)) {
    if (Status made = create_main_window(state, false); made) {
      auto saved = state.main_window.saved_geometry.with([](auto& slot) { return std::exchange(slot, {}); });
      if (saved) (void)windows.set_geometry(kMainWindow, *saved);
      (void)windows.show(kMainWindow);
      (void)windows.focus(kMainWindow);
    } else {
      log_line(state, "error", i18n::tr("window.failed", {{"error", i18n::tr(made.error())}}));
    }
    state.main_window.opening.store(false);
    return;
  }
  if (attempt + 1 < kReopenTries) {
    state.desktop.ui.post_after(kReopenPause, [&state, attempt] { reopen_attempt(state, attempt + 1); });
    return;
  }
  // Still there after two seconds: it is staying, so show that one.
  if (windows.exists(kMainWindow)) {
    (void)windows.show(kMainWindow);
    (void)windows.focus(kMainWindow);
  }
  state.main_window.opening.store(false);
}

}  // namespace

void show_main_window(State& state) {
  if (main_window_present(state)) {
    bring_up(state.desktop.windows);
    return;
  }
  if (state.main_window.opening.exchange(true)) return;
  reopen_attempt(state, 0);
}

void on_main_window_event(State& state, std::string_view label, shell::WindowEvent event) {
  if (label != kMainWindow) return;
  auto& windows = state.desktop.windows;
  auto& window_state = state.main_window;
  switch (event) {
    case shell::WindowEvent::close_requested: {
      // A second close while the page saves is the same close.
      if (window_state.closing.exchange(true)) return;
      const bool to_tray = state.config.read([](const records::Config& c) { return c.close_to_tray; });
      if (to_tray) {
        if (auto place = windows.geometry(kMainWindow)) window_state.saved_geometry.set(*place);
        window_state.hidden_to_tray.store(true);
      } else {
        begin_exit(state);  // the program ends with this window: its 5 s count from here
      }
      // Gone from the screen at once; destroyed once the page has saved.
      (void)windows.hide(kMainWindow);
      windows.flush_page(kMainWindow, kPageFlushLimit, [&windows] { (void)windows.destroy(kMainWindow); });
      return;
    }
    case shell::WindowEvent::destroyed:
      window_state.closing.store(false);
      if (window_state.hidden_to_tray.exchange(false)) return;
      run_shutdown_sequence(state);
      state.desktop.ui.quit(0);
      return;
  }
}

void flush_and_quit(State& state) {
  state.desktop.windows.flush_page(kMainWindow, kPageFlushLimit, [&state] { state.desktop.ui.quit(0); });
}

}  // namespace zt::app
