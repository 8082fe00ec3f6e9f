// The settings of a program built without its settings store: the defaults, kept in memory, and
// every save refused with a failure that says so (logged like any failed save). It goes as soon as
// the store is part of the build; nothing is written to config.json in the meantime.
#pragma once

#include <filesystem>
#include <mutex>

#include "app/settings_access.hpp"

namespace zt::app {

class UnstoredSettings final : public Settings {
 public:
  UnstoredSettings(records::Config initial, std::filesystem::path config_file);

  [[nodiscard]] records::Config snapshot() const override;
  void read(const std::function<void(const records::Config&)>& read) const override;
  [[nodiscard]] std::optional<SettingsCopy> change(
      const std::function<bool(records::Config&)>& change) override;
  // Fails with "file.write_failed" {path, error}.
  [[nodiscard]] Status save(const SettingsCopy& copy) override;

 private:
  const std::filesystem::path config_file_;
  mutable std::mutex mutex_;
  records::Config live_;
  std::uint64_t taken_ = 0;
};

}  // namespace zt::app
