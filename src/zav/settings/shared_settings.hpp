// The interface language and the colour theme, shared by every program of the maker through
// settings.json: read at start, followed while other programs change the file, and written when the
// user picks one here. Every change, made here or noticed in the file, goes to all of the program's
// pages as the event "lang" or "theme".
//
// The message language itself lives in the i18n store (i18n_set_lang); this object holds the rest:
// the two "asked" flags, the current theme, the settings path and the two watcher threads (both
// named "zav-lang-watch").
//
// Thread rules: every member may be called from any thread. Lock order: the settings-file mutex,
// then the i18n lock, never the other way round. The emitter and the language hook run on the
// calling thread or on a watcher thread, with the settings-file mutex held for language changes.
#pragma once

#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/records/payload_records.hpp"
#include "platform/clock.hpp"
#include "platform/folder_watch.hpp"
#include "zav/i18n/builtin.hpp"
#include "zav/i18n/i18n.hpp"
#include "zav/settings/file_watcher.hpp"

namespace zt::zav {

// The reply of lang_state and lang_set, and the payload of "lang".
struct LangState {
  i18n::Lang lang = i18n::Lang::en;
  bool asked = false;
  i18n::Lang system = i18n::Lang::en;
  friend bool operator==(const LangState&, const LangState&) = default;
};
// {"lang":"uk","asked":false,"system":"uk"}, members in that order.
[[nodiscard]] std::string to_json(const LangState& state);

// The reply of theme_state and theme_set, and the payload of "theme".
using ThemeState = records::ThemeState;
// {"theme":"night","themes":["studio",...],"asked":true}, members in that order.
[[nodiscard]] std::string to_json(const ThemeState& state);

// The built-in themes in the order they are offered; the first is the default.
inline constexpr std::string_view kBuiltinThemes[] = {"studio", "silence", "night", "fog", "amber"};

// Sends an event to every page of the program; a failure to deliver is the sender's to ignore.
using EmitEvent = std::function<void(std::string_view event, std::string payload_json)>;
// Called with the new language after it changed (not when it stayed the same).
using LangChangeHook = std::function<void(i18n::Lang)>;

struct LangOptions {
  std::filesystem::path settings_path;
  std::vector<i18n::CatalogueTriple> catalogues;  // the program's, after the kit's
  LangChangeHook on_change;
};

class SharedSettings {
 public:
  // `system_lang`: the session's language (system_lang_from_locale of Folders::system_language()).
  SharedSettings(platform::Clock& clock, platform::FolderWatching& watching, EmitEvent emit,
                 i18n::Lang system_lang);
  ~SharedSettings();  // stops the watchers
  SharedSettings(const SharedSettings&) = delete;
  SharedSettings& operator=(const SharedSettings&) = delete;

  // Registers the kit's and the given catalogues, sets the language from the file (or the system
  // language), and on the first call starts the language watcher. A catalogue error or
  // "spawn the language watcher" is fatal to the start-up.
  [[nodiscard]] std::expected<void, std::string> lang_watcher_start(LangOptions options);
  // Sets the theme from the file and on the first call starts the theme watcher.
  [[nodiscard]] std::expected<void, std::string> theme_watcher_start(
      const std::filesystem::path& settings_path, std::vector<std::string> extra_themes);

  [[nodiscard]] LangState lang_state() const;
  // Errors: "unknown language: <argument>", "i18n not started", or the write error's text.
  [[nodiscard]] std::expected<LangState, std::string> lang_set(std::string_view lang);
  [[nodiscard]] ThemeState theme_state() const;
  // Errors: "unknown theme: <name>", "theme not started", or the write error's text.
  [[nodiscard]] std::expected<ThemeState, std::string> theme_set(std::string_view name);

  // Tests and shut-down: ends both watcher threads.
  void stop_watchers();

 private:
  void lang_set_from_ui_locked(i18n::Lang lang, bool asked);
  void apply_lang_from_file();
  void apply_theme_from_file();
  [[nodiscard]] bool is_theme(std::string_view name) const;
  [[nodiscard]] std::string theme_from(const json::Value& settings) const;
  [[nodiscard]] LangState lang_state_now() const;

  platform::Clock& clock_;
  platform::FolderWatching& watching_;
  EmitEvent emit_;
  const i18n::Lang system_lang_;

  // Held by every read-modify-write of settings.json here and by every language change.
  mutable std::mutex settings_mutex_;
  std::atomic<bool> lang_asked_{false};
  std::optional<LangOptions> lang_options_;  // set once

  mutable std::mutex theme_mutex_;
  std::string theme_;  // empty until the theme start
  std::atomic<bool> theme_asked_{false};
  std::optional<std::vector<std::string>> extra_themes_;  // set once
  std::optional<std::filesystem::path> theme_path_;       // set once

  std::mutex watchers_mutex_;
  std::unique_ptr<FileWatcher> lang_watcher_;
  std::unique_ptr<FileWatcher> theme_watcher_;
};

}  // namespace zt::zav
