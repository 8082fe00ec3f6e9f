// The real facilities, owned together for the life of the process.
#pragma once

#include <memory>

#include "core/result.hpp"
#include "platform/linux/env_folders.hpp"
#include "platform/linux/inotify_watch.hpp"
#include "platform/linux/sodium_random.hpp"
#include "platform/linux/sodium_sealer.hpp"
#include "platform/linux/system_clock.hpp"
#include "platform/platform.hpp"

namespace zt::platform {

class LinuxPlatform {
 public:
  // Reads the process environment, so call it from set-up on the main thread. Fails with
  // "folders.no_home" or "crypto.init_failed"; both end the start-up.
  [[nodiscard]] static Result<std::unique_ptr<LinuxPlatform>> create();

  LinuxPlatform(const LinuxPlatform&) = delete;
  LinuxPlatform& operator=(const LinuxPlatform&) = delete;

  [[nodiscard]] Platform& platform() { return platform_; }

 private:
  LinuxPlatform(std::unique_ptr<EnvFolders> folders, std::unique_ptr<SodiumRandom> random,
                std::unique_ptr<SodiumSealer> sealer);

  SystemClock clock_;
  std::unique_ptr<EnvFolders> folders_;
  std::unique_ptr<SodiumRandom> random_;
  std::unique_ptr<SodiumSealer> sealer_;
  InotifyWatching folder_watching_;
  Platform platform_;
};

}  // namespace zt::platform
