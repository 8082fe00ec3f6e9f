// The live settings as the shell reaches them: the few things the tray, the hotkeys, the main window
// and the save-and-tell path need of the settings store, and nothing more.
//
// The store keeps the one live `Config` behind the settings mutex. Readers copy what they need under
// it and let go at once; writers change the live record and take, in the same hold, a copy and its
// sequence number, and save that copy after the mutex is released, so an older copy never overwrites
// a newer file.
//
// Thread rules: every member may be called from any thread. The read and change callables run with
// the settings mutex held: they must not call back into the settings nor do slow work.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

#include "codec/records/settings.hpp"
#include "core/result.hpp"

namespace zt::app {

// A copy taken by a writer, waiting to be saved.
struct SettingsCopy {
  records::Config settings;
  std::uint64_t sequence = 0;
};

class Settings {
 public:
  virtual ~Settings() = default;

  // A deep copy of the live settings.
  [[nodiscard]] virtual records::Config snapshot() const = 0;
  // Runs `read` on the live settings with the mutex held.
  virtual void read(const std::function<void(const records::Config&)>& read) const = 0;
  // Runs `change` on the live settings with the mutex held and takes the copy to save; nothing when
  // `change` answers false (it changed nothing).
  [[nodiscard]] virtual std::optional<SettingsCopy> change(
      const std::function<bool(records::Config&)>& change) = 0;
  // Writes a copy taken by change() to config.json; a copy older than the file is skipped. Fails
  // with the store's write failure.
  [[nodiscard]] virtual Status save(const SettingsCopy& copy) = 0;

  // One value read under the mutex: `settings.get([](const Config& c) { return c.paused; })`.
  template <class F>
  [[nodiscard]] auto get(F&& pick) const {
    std::optional<std::invoke_result_t<F&, const records::Config&>> value;
    read([&](const records::Config& c) { value.emplace(pick(c)); });
    return std::move(*value);
  }
};

}  // namespace zt::app
