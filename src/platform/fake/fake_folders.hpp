// Folders inside a test's own temporary folder. Nothing is created: like the real folders, each
// exists only once the code under test makes it.
//
// Thread rules: set the language or the runtime folder before the code under test runs; the
// getters are then safe from any thread.
#pragma once

#include "platform/folders.hpp"

namespace zt::platform::fake {

class FakeFolders final : public Folders {
 public:
  // config/, data/, ZAV/, cache/, runtime/ and apps/ below `root`; the system language "en_US.UTF-8".
  explicit FakeFolders(const std::filesystem::path& root);

  [[nodiscard]] std::filesystem::path config_dir() const override { return root_ / "config"; }
  [[nodiscard]] std::filesystem::path local_data_dir() const override { return root_ / "data"; }
  [[nodiscard]] std::filesystem::path maker_dir() const override { return root_ / "ZAV"; }
  [[nodiscard]] std::filesystem::path music_cache_dir() const override { return root_ / "cache"; }
  [[nodiscard]] std::optional<std::filesystem::path> runtime_dir() const override { return runtime_dir_; }
  [[nodiscard]] std::filesystem::path app_registry_dir() const override { return root_ / "apps"; }
  [[nodiscard]] std::string system_language() const override { return system_language_; }

  void set_system_language(std::string tag) { system_language_ = std::move(tag); }
  void set_runtime_dir(std::optional<std::filesystem::path> folder) { runtime_dir_ = std::move(folder); }

 private:
  std::filesystem::path root_;
  std::optional<std::filesystem::path> runtime_dir_;
  std::string system_language_ = "en_US.UTF-8";
};

}  // namespace zt::platform::fake
