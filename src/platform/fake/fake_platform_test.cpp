/*
 * Checks that the bundle's folders sit directly under one temporary root, that none exists at
 * first, and that the root disappears with the bundle.
 */
#include "platform/fake/fake_platform.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace zt::platform::fake {
namespace {

TEST(FakePlatform, EverythingLivesInOneTemporaryFolderThatGoesAway) {
  // Outlives the inner block, so the path can be checked after the bundle is destroyed.
  std::filesystem::path root;
  {
    FakePlatform fake;
    root = fake.root.path();
    Platform& platform = fake.platform;
    for (const std::filesystem::path& folder :
         {platform.folders.config_dir(), platform.folders.local_data_dir(), platform.folders.maker_dir(),
          platform.folders.music_cache_dir(), platform.folders.app_registry_dir(),
          *platform.folders.runtime_dir()}) {
      EXPECT_EQ(folder.parent_path(), root);
      EXPECT_FALSE(std::filesystem::exists(folder));
    }
    // Gives the cleanup a folder with contents to remove.
    std::filesystem::create_directories(platform.folders.maker_dir());
    std::ofstream(platform.folders.maker_dir() / "settings.json") << "{}";
  }
  EXPECT_FALSE(std::filesystem::exists(root));
}

}  // namespace
}  // namespace zt::platform::fake
