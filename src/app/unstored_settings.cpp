/*
 * Keeps one Config behind a mutex, hands out copies of it, and numbers each accepted change.
 */
#include "app/unstored_settings.hpp"

#include "platform/files.hpp"

namespace zt::app {

UnstoredSettings::UnstoredSettings(records::Config initial, std::filesystem::path config_file)
    : config_file_(std::move(config_file)), live_(std::move(initial)) {}

records::Config UnstoredSettings::snapshot() const {
  std::lock_guard lock(mutex_);
  return live_;
}

void UnstoredSettings::read(const std::function<void(const records::Config&)>& read) const {
  // The lock is held while the callback runs, so the callback must not call this object again: the
  // mutex is not recursive.
  std::lock_guard lock(mutex_);
  read(live_);
}

std::optional<SettingsCopy> UnstoredSettings::change(const std::function<bool(records::Config&)>& change) {
  std::lock_guard lock(mutex_);
  // The callback edits the live settings in place; returning false gives no copy and uses no
  // number. The first accepted change gets 1.
  if (!change(live_)) return std::nullopt;
  return SettingsCopy{live_, ++taken_};
}

Status UnstoredSettings::save(const SettingsCopy&) {
  return fail("file.write_failed", {{"path", platform::path_text(config_file_)},
                                    {"error", "this build keeps the settings in memory only"}});
}

}  // namespace zt::app
