/*
 * Keeps the current language and theme in step with the settings file and reports changes through
 * the emit callback. A change takes one of two paths: a setter stores it in the file and then
 * updates memory, or a watcher thread rereads the file after another writer changed it. The
 * setter's own write wakes the watcher too, which finds nothing new and stays silent.
 * settings_mutex_ serialises this object's writes to the file and the language state; theme_mutex_
 * guards the theme fields. Each start function must run before its setter.
 */
#include "zav/settings/shared_settings.hpp"

#include <algorithm>

#include "codec/json/writer.hpp"
#include "codec/records/payloads.hpp"
#include "zav/settings/settings_file.hpp"

namespace zt::zav {
namespace {

constexpr const char* kWatcherThreadName = "zav-lang-watch";
// Used before the theme is started and whenever the stored name is missing, not a string or
// unknown.
constexpr std::string_view kDefaultTheme = kBuiltinThemes[0];

}  // namespace

std::string to_json(const LangState& state) {
  std::string out;
  json::Writer w(out, json::Form::compact);
  records::write_lang_state({.lang = std::string(i18n::lang_code(state.lang)),
                             .asked = state.asked,
                             .system = std::string(i18n::lang_code(state.system))},
                            w);
  return out;
}

std::string to_json(const ThemeState& state) {
  std::string out;
  json::Writer w(out, json::Form::compact);
  records::write_theme_state(state, w);
  return out;
}

SharedSettings::SharedSettings(platform::Clock& clock, platform::FolderWatching& watching, EmitEvent emit,
                               i18n::Lang system_lang)
    : clock_(clock), watching_(watching), emit_(std::move(emit)), system_lang_(system_lang) {}

// The watcher callbacks capture this, so both threads have to end before the members are
// destroyed.
SharedSettings::~SharedSettings() {
  stop_watchers();
}

void SharedSettings::stop_watchers() {
  // Held while the threads are joined. The apply functions lock only settings_mutex_ and
  // theme_mutex_ themselves, so they do not wait for this one.
  std::lock_guard guard(watchers_mutex_);
  if (lang_watcher_) lang_watcher_->stop();
  if (theme_watcher_) theme_watcher_->stop();
}

// ---- language ----

LangState SharedSettings::lang_state_now() const {
  return {i18n::i18n_current_lang(), lang_asked_.load(), system_lang_};
}

LangState SharedSettings::lang_state() const {
  return lang_state_now();
}

std::expected<void, std::string> SharedSettings::lang_watcher_start(LangOptions options) {
  auto registered = i18n::register_catalogues(options.catalogues);
  if (!registered) return std::unexpected(registered.error());

  std::lock_guard guard(settings_mutex_);
  const LangSetting setting = lang_setting_read(options.settings_path);
  // A file without a usable "lang" means the system language, both here and when the file changes
  // later.
  i18n::i18n_set_lang(setting.lang.value_or(system_lang_));
  lang_asked_ = setting.asked;
  // A repeated call refreshes the language from the file but keeps the first options and starts no
  // second watcher.
  if (lang_options_) return {};
  lang_options_ = std::move(options);

  // The options are in place before the thread starts, since its callback dereferences them. A
  // callback that fires early waits for settings_mutex_, which is still held here.
  auto watcher = FileWatcher::start(
      lang_options_->settings_path, watching_, clock_, [this] { apply_lang_from_file(); },
      kWatcherThreadName);
  if (!watcher) return std::unexpected(std::string("spawn the language watcher"));
  std::lock_guard watchers(watchers_mutex_);
  lang_watcher_ = std::move(*watcher);
  return {};
}

std::expected<LangState, std::string> SharedSettings::lang_set(std::string_view tag) {
  const std::optional<i18n::Lang> lang = i18n::lang_from_tag(tag);
  if (!lang) return std::unexpected("unknown language: " + std::string(tag));
  std::lock_guard guard(settings_mutex_);
  if (!lang_options_) return std::unexpected(std::string("i18n not started"));
  // Stored first, so a failed write leaves the language and the asked flag in memory as they were
  // and sends no event.
  auto stored = lang_store_setting(lang_options_->settings_path, *lang, true, clock_.unix_ms());
  if (!stored) return std::unexpected(stored.error());
  lang_set_from_ui_locked(*lang, true);
  return lang_state_now();
}

// The caller holds settings_mutex_, and both callbacks run under it, so neither may call lang_set,
// which locks it again.
void SharedSettings::lang_set_from_ui_locked(i18n::Lang lang, bool asked) {
  const i18n::Lang old = i18n::i18n_current_lang();
  i18n::i18n_set_lang(lang);
  lang_asked_ = asked;
  // Sent even when nothing changed: the page that asked waits for it.
  if (emit_) emit_("lang", to_json(lang_state_now()));
  // Unlike the event, this runs only on a real change: choosing Ukrainian while it is current
  // sends "lang" but does not call on_change.
  if (lang != old && lang_options_ && lang_options_->on_change) lang_options_->on_change(lang);
}

void SharedSettings::apply_lang_from_file() {
  std::lock_guard guard(settings_mutex_);
  const LangSetting setting = lang_setting_read(lang_options_->settings_path);
  const i18n::Lang lang = setting.lang.value_or(system_lang_);
  const i18n::Lang old = i18n::i18n_current_lang();
  // This is the usual end after lang_set's own write: memory already matches the file, so no
  // second event goes out.
  if (lang == old && setting.asked == lang_asked_.load()) return;
  i18n::i18n_set_lang(lang);
  lang_asked_ = setting.asked;
  if (emit_) emit_("lang", to_json(lang_state_now()));
  if (lang != old && lang_options_->on_change) lang_options_->on_change(lang);
}

// ---- theme ----

bool SharedSettings::is_theme(std::string_view name) const {
  if (std::ranges::find(kBuiltinThemes, name) != std::end(kBuiltinThemes)) return true;
  // Locks theme_mutex_, so callers, including those that come through theme_from, must not hold
  // it.
  std::lock_guard guard(theme_mutex_);
  return extra_themes_ && std::ranges::find(*extra_themes_, name) != extra_themes_->end();
}

std::string SharedSettings::theme_from(const json::Value& settings) const {
  const json::Value* theme = settings.find("theme");
  if (theme && theme->is_string() && is_theme(theme->as_string())) return theme->as_string();
  return std::string(kDefaultTheme);
}

namespace {

// Anything but a JSON true counts as not asked, including a missing member and the string "true".
bool theme_asked_from(const json::Value& settings) {
  const json::Value* asked = settings.find("theme_asked");
  return asked && asked->is_bool() && asked->as_bool();
}

}  // namespace

ThemeState SharedSettings::theme_state() const {
  ThemeState state;
  state.themes.assign(std::begin(kBuiltinThemes), std::end(kBuiltinThemes));
  {
    std::lock_guard guard(theme_mutex_);
    // theme_ is empty until theme_watcher_start has run.
    state.theme = theme_.empty() ? std::string(kDefaultTheme) : theme_;
    if (extra_themes_) state.themes.insert(state.themes.end(), extra_themes_->begin(), extra_themes_->end());
  }
  state.asked = theme_asked_.load();
  return state;
}

std::expected<void, std::string> SharedSettings::theme_watcher_start(
    const std::filesystem::path& settings_path, std::vector<std::string> extra_themes) {
  {
    std::lock_guard guard(theme_mutex_);
    // Set before the file is read, because theme_from checks names against this list; a stored
    // extra theme would otherwise turn into the default. Later calls keep the first list.
    if (!extra_themes_) extra_themes_ = std::move(extra_themes);
  }
  const json::Value settings = settings_read(settings_path);
  const std::string theme = theme_from(settings);
  bool first_start = false;
  {
    std::lock_guard guard(theme_mutex_);
    theme_ = theme;
    // Only the first call sets the path and starts a watcher; later ones just refresh the theme
    // and the asked flag.
    if (!theme_path_) {
      theme_path_ = settings_path;
      first_start = true;
    }
  }
  theme_asked_ = theme_asked_from(settings);
  if (!first_start) return {};

  auto watcher = FileWatcher::start(
      settings_path, watching_, clock_, [this] { apply_theme_from_file(); }, kWatcherThreadName);
  if (!watcher) return std::unexpected(std::string("spawn the language watcher"));
  std::lock_guard watchers(watchers_mutex_);
  theme_watcher_ = std::move(*watcher);
  return {};
}

std::expected<ThemeState, std::string> SharedSettings::theme_set(std::string_view name) {
  if (!is_theme(name)) return std::unexpected("unknown theme: " + std::string(name));
  std::optional<std::filesystem::path> path;
  {
    std::lock_guard guard(theme_mutex_);
    path = theme_path_;
  }
  if (!path) return std::unexpected(std::string("theme not started"));
  {
    // Shared with lang_set because each update rewrites the whole file. Without it, a language
    // update that had read the file before this write could put the old theme back.
    std::lock_guard guard(settings_mutex_);
    auto stored = settings_update(*path, {"theme", json::Value(name)}, {"theme_asked", json::Value(true)},
                                  clock_.unix_ms());
    if (!stored) return std::unexpected(stored.error());
    theme_asked_ = true;
    // Taken inside settings_mutex_; code that needs both must keep this order to avoid a deadlock.
    std::lock_guard theme_guard(theme_mutex_);
    theme_ = std::string(name);
  }
  // Both locks are released by now: theme_state locks theme_mutex_ itself, and the event goes out
  // with neither held.
  ThemeState state = theme_state();
  // Sent even when the theme did not change: every page follows the one that chose.
  if (emit_) emit_("theme", to_json(state));
  return state;
}

void SharedSettings::apply_theme_from_file() {
  std::filesystem::path path;
  {
    std::lock_guard guard(theme_mutex_);
    // The path is set before the watcher starts, so it has a value here.
    path = *theme_path_;
  }
  const json::Value settings = settings_read(path);
  const std::string theme = theme_from(settings);
  const bool asked = theme_asked_from(settings);
  // The exchange stores the new flag and returns the old one, so a change of the flag alone still
  // sends an event.
  const bool old_asked = theme_asked_.exchange(asked);
  {
    std::lock_guard guard(theme_mutex_);
    if (theme == theme_ && asked == old_asked) return;
    theme_ = theme;
  }
  if (emit_) emit_("theme", to_json(theme_state()));
}

}  // namespace zt::zav
