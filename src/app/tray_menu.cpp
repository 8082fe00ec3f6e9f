/*
 * Builds the tray menu from the settings and keeps its labels and marks in step with them.
 * build_tray hands the menu and two callbacks to the desktop's tray; a chosen entry comes back
 * through on_tray_menu, which passes it on to the window, control or exit functions. Relabelling
 * and marking go through the handle kept in `state.tray`, so they do nothing until the caller of
 * build_tray has stored it.
 */
#include "app/tray_menu.hpp"

#include <string>

#include "app/control.hpp"
#include "app/main_window.hpp"
#include "embedded/app_icon.hpp"
#include "zav/i18n/i18n.hpp"

namespace zt::app {

namespace shell = platform::shell;

namespace {

struct EntryLabel {
  std::string_view id;
  std::string_view key;
};
// Used for relabelling only. tray_spec names the same ids and keys itself, so a new entry has to
// be added in both places or it keeps its old language.
constexpr EntryLabel kLabels[] = {
    {tray_entry::open, "tray.open"},   {tray_entry::donations, "tray.donations"},
    {tray_entry::voice, "tray.voice"}, {tray_entry::stop, "tray.stop"},
    {tray_entry::quit, "tray.quit"},
};

shell::TrayItem entry(std::string_view id, std::string_view key, shell::TrayItemKind kind,
                      bool checked = false) {
  return shell::TrayItem{std::string(id), i18n::tr(key), kind, checked};
}

shell::TrayItem separator() {
  return shell::TrayItem{"", "", shell::TrayItemKind::separator, false};
}

std::optional<TrayItems> stored_items(State& state) {
  return state.tray.copy();
}

}  // namespace

// Gives a view of the built-in bytes, or an empty one when the picture isn't found.
std::string_view app_icon_image() {
  const auto* icon = embedded::find(embedded::app_icon(), "zav-tiller.png");
  return icon ? icon->bytes : std::string_view();
}

shell::TraySpec tray_spec(bool paused, bool muted) {
  shell::TraySpec spec;
  spec.tooltip = "ZAV Tiller";
  // Nothing of ours is installed in the icon theme: the item carries its own picture.
  spec.icon_name = "";
  spec.icon_image = std::string(app_icon_image());
  spec.items = {
      entry(tray_entry::open, "tray.open", shell::TrayItemKind::plain),
      separator(),
      entry(tray_entry::donations, "tray.donations", shell::TrayItemKind::check, !paused),
      entry(tray_entry::voice, "tray.voice", shell::TrayItemKind::check, !muted),
      entry(tray_entry::stop, "tray.stop", shell::TrayItemKind::plain),
      separator(),
      entry(tray_entry::quit, "tray.quit", shell::TrayItemKind::plain),
  };
  return spec;
}

Result<TrayItems> build_tray(State& state) {
  records::Config settings = state.config.snapshot();
  // Both callbacks hold `state` by reference, so it must outlive the tray. If show fails, ZT_TRY
  // returns its error and no handle is made.
  ZT_TRY(state.desktop.tray.show(
      tray_spec(settings.paused, settings.tts.muted), [&state] { show_main_window(state); },
      [&state](std::string_view id) { on_tray_menu(state, id); }));
  return TrayItems{&state.desktop.tray};
}

void tray_relabel(State& state) {
  auto items = stored_items(state);
  if (!items) return;
  for (const auto& label : kLabels) items->tray->set_label(label.id, i18n::tr(label.key));
}

void tray_set_checks(State& state) {
  struct Marks {
    bool paused;
    bool muted;
  };
  // Both flags are taken in one read, so the two marks belong to the same moment of the settings.
  const Marks marks = state.config.read([](const records::Config& c) {
    return Marks{c.paused, c.tts.muted};
  });
  auto items = stored_items(state);
  if (!items) return;
  items->tray->set_checked(tray_entry::donations, !marks.paused);
  items->tray->set_checked(tray_entry::voice, !marks.muted);
}

void on_tray_menu(State& state, std::string_view id) {
  if (id == tray_entry::open) {
    show_main_window(state);
  } else if (id == tray_entry::donations) {
    toggle_donations(state);
  } else if (id == tray_entry::voice) {
    toggle_voice(state, "control.by_tray");
  } else if (id == tray_entry::stop) {
    stop_everything(state);
  } else if (id == tray_entry::quit) {
    // The 5 s of the end count from the click, the page's last save included.
    begin_exit(state);
    // Effects and speech are stopped before the page is asked to save, so neither goes on during
    // that wait.
    call_hook(state.hooks.stop_all_effects);
    call_hook(state.hooks.tts_queue_clear);
    flush_and_quit(state);
  }
}

}  // namespace zt::app
