#include "platform/linux/linux_platform.hpp"

namespace zt::platform {

Result<std::unique_ptr<LinuxPlatform>> LinuxPlatform::create() {
  std::unique_ptr<EnvFolders> folders = ZT_TRY(EnvFolders::from_process());
  std::unique_ptr<SodiumRandom> random = ZT_TRY(SodiumRandom::create());
  // The sealer keeps a reference to the random source: both live on the heap, so moving the owning
  // pointers into the platform below leaves it valid.
  std::unique_ptr<SodiumSealer> sealer =
      ZT_TRY(SodiumSealer::create(folders->maker_dir() / ".seal-key", *random));
  return std::unique_ptr<LinuxPlatform>(
      new LinuxPlatform(std::move(folders), std::move(random), std::move(sealer)));
}

LinuxPlatform::LinuxPlatform(std::unique_ptr<EnvFolders> folders, std::unique_ptr<SodiumRandom> random,
                             std::unique_ptr<SodiumSealer> sealer)
    : folders_(std::move(folders)),
      random_(std::move(random)),
      sealer_(std::move(sealer)),
      platform_{clock_, *folders_, *random_, *sealer_, folder_watching_} {}

}  // namespace zt::platform
