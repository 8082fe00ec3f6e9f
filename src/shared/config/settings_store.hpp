// The one live `Config` of the process, behind the settings mutex, and the way every part reads and
// changes it.
//
// Readers take a snapshot (a deep copy) under the mutex and work on it after releasing it, so no
// reader holds the mutex across file, network or window work, and a long job runs on the settings as
// they were when it started. Writers change the live record under the mutex and take, in the same
// hold, a copy and the next sequence number; the copy is saved after the mutex is released, under a
// save lock of its own, so readers never wait for a disk write. A save whose number is not above the
// last one written is skipped: that newer file already holds every earlier change, and an older copy
// must never overwrite it.
//
// A run whose config.json exists but could not be read is read-only for settings: every save fails
// with the read's failure, so the file nobody could read is never replaced by defaults.
//
// Thread rules: every member may be called from any thread. The change and read callables run with
// the settings mutex held: they must not call back into the store, nor do slow work.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "codec/records/settings.hpp"
#include "core/result.hpp"
#include "platform/clock.hpp"
#include "platform/folders.hpp"
#include "platform/sealer.hpp"
#include "shared/config/load.hpp"
#include "shared/config/snapshots.hpp"

namespace zt::config {

// A copy taken by a writer, waiting to be saved.
struct PendingSave {
  records::Config settings;
  std::uint64_t sequence = 0;
};

// What a publishing writer gets back: the copy to send to the main window, and how its save went.
struct Published {
  records::Config settings;
  Status saved;
};

class SettingsStore {
 public:
  // `read_only` is the failure of reading config.json at start, when it exists but could not be read.
  // The sealer must outlive the store.
  SettingsStore(records::Config initial, std::filesystem::path folder, platform::Sealer& sealer,
                std::optional<Fail> read_only = std::nullopt);
  // Set-up's one load: config.json of the config folder, recovered and migrated (load.hpp), held
  // from here on. A config.json that could not be read makes the store read-only.
  [[nodiscard]] static std::unique_ptr<SettingsStore> load(const platform::Folders& folders,
                                                           platform::Clock& clock, platform::Sealer& sealer);

  SettingsStore(const SettingsStore&) = delete;
  SettingsStore& operator=(const SettingsStore&) = delete;

  // The folder of config.json, for the parts that keep files beside it (media/).
  [[nodiscard]] const std::filesystem::path& folder() const { return folder_; }

  // ---- readers

  [[nodiscard]] records::Config snapshot() const;
  // The settings as one unchanging version that readers share: copied once, by the first call after
  // a change, and handed to every caller until the next change. For the roads that read the settings
  // on every event (follows, cheers, donations), where a copy of thousands of key actions per event
  // was most of their time.
  [[nodiscard]] std::shared_ptr<const records::Config> shared_snapshot() const;
  [[nodiscard]] records::MusicConfig music_snapshot() const;
  [[nodiscard]] records::TwitchEvents twitch_events_snapshot() const;

  // Runs `read(const Config&)` with the mutex held and gives its result by value, since a reference
  // into the live record must not outlive the lock: for readers that copy one field, and for the one
  // reader that takes further locks inside this one (the state reply).
  template <class F>
  auto read(F&& read) const {
    std::lock_guard lock(mutex_);
    return std::invoke(std::forward<F>(read), std::as_const(live_));
  }

  // ---- writers

  // Runs `change(Config&)` on the live record with the mutex held and takes a copy to save. A change
  // that returns bool false changed nothing: there is then nothing to save.
  template <class F>
  [[nodiscard]] std::optional<PendingSave> change(F&& change) {
    std::shared_ptr<const records::Config> outdated;  // let go of after the mutex
    std::lock_guard lock(mutex_);
    if constexpr (std::is_same_v<std::invoke_result_t<F&, records::Config&>, bool>) {
      if (!std::invoke(change, live_)) return std::nullopt;
    } else {
      std::invoke(change, live_);
    }
    outdated = std::move(shared_);
    return PendingSave{clone_config(live_), ++taken_};
  }

  // Writes a copy taken by change() to config.json, unless a newer one has been written already
  // (then succeeds at once). Fails with config_save's failure or, in a read-only run, the read's.
  [[nodiscard]] Status save(const PendingSave& pending);

  // A writer that publishes: change, copy, release, save; gives the copy for the "config" event
  // (nothing when the change changed nothing).
  template <class F>
  [[nodiscard]] std::optional<Published> change_and_publish(F&& change_fn) {
    std::optional<PendingSave> pending = change(std::forward<F>(change_fn));
    if (!pending) return std::nullopt;
    Status saved = save(*pending);
    return Published{std::move(pending->settings), std::move(saved)};
  }

  // A writer that saves in place and announces nothing (a refreshed token, the sign-out, the music
  // page keys): the same steps without the copy for the caller.
  template <class F>
  [[nodiscard]] Status change_and_save(F&& change_fn) {
    std::optional<PendingSave> pending = change(std::forward<F>(change_fn));
    if (!pending) return ok();
    return save(*pending);
  }

  // ---- the read-only run

  [[nodiscard]] const std::optional<Fail>& read_only_failure() const { return read_only_; }
  // The copy of a damaged config.json that the start's load set aside, if it did.
  [[nodiscard]] const std::optional<SetAside>& set_aside() const { return set_aside_; }
  // True exactly once in a read-only run, for whoever logs that saves are refused; false otherwise.
  [[nodiscard]] bool take_read_only_notice();
  // The sealed texts of config.json kept because the seal key could not be read at start; every
  // save writes them back for the tokens it cannot seal.
  [[nodiscard]] const std::optional<KeptSeals>& kept_seals() const { return kept_seals_; }

 private:
  std::filesystem::path folder_;
  platform::Sealer& sealer_;
  const std::optional<Fail> read_only_;
  std::optional<SetAside> set_aside_;
  std::optional<KeptSeals> kept_seals_;
  std::atomic<bool> read_only_noticed_{false};

  mutable std::mutex mutex_;  // the settings mutex
  records::Config live_;
  mutable std::shared_ptr<const records::Config> shared_;  // a copy of live_, or none; under mutex_
  std::uint64_t taken_ = 0;  // the last sequence number handed out, under mutex_

  std::mutex save_mutex_;      // serialises the writes of config.json.tmp
  std::uint64_t written_ = 0;  // the newest sequence number on disk, under save_mutex_
};

}  // namespace zt::config
