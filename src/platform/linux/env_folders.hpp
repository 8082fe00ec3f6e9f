// Folders from the XDG base-directory variables and the locale variables of the environment.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "platform/folders.hpp"

namespace zt::platform {

// Looks an environment variable up; nothing when it is not set.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

class EnvFolders final : public Folders {
 public:
  // Reads the process environment (and the account's home folder from the user database when HOME
  // is unusable). Call it during start-up, before any thread could change the environment.
  // Fails with "folders.no_home" when no home folder can be found at all.
  [[nodiscard]] static Result<std::unique_ptr<EnvFolders>> from_process();

  // The same from a given environment; `account_home` stands in for the user database's entry.
  [[nodiscard]] static Result<std::unique_ptr<EnvFolders>> create(
      const EnvironmentLookup& environment, const std::optional<std::string>& account_home);

  [[nodiscard]] std::filesystem::path config_dir() const override { return config_dir_; }
  [[nodiscard]] std::filesystem::path local_data_dir() const override { return local_data_dir_; }
  [[nodiscard]] std::filesystem::path maker_dir() const override { return maker_dir_; }
  [[nodiscard]] std::filesystem::path music_cache_dir() const override { return music_cache_dir_; }
  [[nodiscard]] std::optional<std::filesystem::path> runtime_dir() const override { return runtime_dir_; }
  [[nodiscard]] std::filesystem::path app_registry_dir() const override { return app_registry_dir_; }
  [[nodiscard]] std::string system_language() const override { return system_language_; }

 private:
  EnvFolders() = default;

  std::filesystem::path config_dir_;
  std::filesystem::path local_data_dir_;
  std::filesystem::path maker_dir_;
  std::filesystem::path music_cache_dir_;
  std::optional<std::filesystem::path> runtime_dir_;
  std::filesystem::path app_registry_dir_;
  std::string system_language_;
};

}  // namespace zt::platform
