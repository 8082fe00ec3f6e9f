/*
 * Hands out copies of the live settings and writes copies to disk in the order of their numbers.
 * One mutex covers the live record and its cached copy, another covers the writing, and no
 * function here holds both.
 */
#include "shared/config/settings_store.hpp"

#include "shared/config/load.hpp"
#include "shared/config/save.hpp"

namespace zt::config {

SettingsStore::SettingsStore(records::Config initial, std::filesystem::path folder, platform::Sealer& sealer,
                             std::optional<Fail> read_only)
    : folder_(std::move(folder)),
      sealer_(sealer),
      read_only_(std::move(read_only)),
      live_(std::move(initial)) {}

std::unique_ptr<SettingsStore> SettingsStore::load(const platform::Folders& folders, platform::Clock& clock,
                                                   platform::Sealer& sealer) {
  std::filesystem::path folder = folders.config_dir();
  LoadedConfig loaded = config_load(folder, clock, sealer);
  auto store = std::make_unique<SettingsStore>(std::move(loaded.config), std::move(folder), sealer,
                                               std::move(loaded.read_failure));
  // No lock is needed yet: no other thread can reach the store before it is returned.
  store->set_aside_ = std::move(loaded.set_aside);
  store->kept_seals_ = std::move(loaded.kept_seals);
  return store;
}

records::Config SettingsStore::snapshot() const {
  std::lock_guard lock(mutex_);
  return clone_config(live_);
}

std::shared_ptr<const records::Config> SettingsStore::shared_snapshot() const {
  std::lock_guard lock(mutex_);
  // change() empties shared_ under this same mutex, so a pointer found here still matches live_.
  if (!shared_) shared_ = std::make_shared<const records::Config>(clone_config(live_));
  return shared_;
}

records::MusicConfig SettingsStore::music_snapshot() const {
  std::lock_guard lock(mutex_);
  return clone_music_config(live_.music);
}

records::TwitchEvents SettingsStore::twitch_events_snapshot() const {
  std::lock_guard lock(mutex_);
  return clone_twitch_events(live_.twitch_events);
}

Status SettingsStore::save(const PendingSave& pending) {
  if (read_only_) return std::unexpected(*read_only_);
  std::lock_guard lock(save_mutex_);
  // Numbers start at 1 and written_ at 0, so the first save passes; once 2 is written, a late 1 is
  // skipped.
  if (pending.sequence <= written_) return ok();
  ZT_TRY(config_save(folder_, pending.settings, sealer_, kept_seals_ ? &*kept_seals_ : nullptr));
  // Reached only after a successful write, so a copy whose save failed can be tried again.
  written_ = pending.sequence;
  return ok();
}

bool SettingsStore::take_read_only_notice() {
  // exchange gives the old value, so of several threads asking at once just one sees false.
  return read_only_ && !read_only_noticed_.exchange(true);
}

}  // namespace zt::config
