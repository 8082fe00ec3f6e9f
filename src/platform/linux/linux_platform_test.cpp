#include "platform/linux/linux_platform.hpp"

#include <gtest/gtest.h>

namespace zt::platform {
namespace {

// Reads the real environment but writes nothing: only a seal would make the key file.
TEST(LinuxPlatform, BuildsTheRealBundle) {
  Result<std::unique_ptr<LinuxPlatform>> made = LinuxPlatform::create();
  ASSERT_TRUE(made) << made.error().key;
  Platform& platform = (*made)->platform();
  EXPECT_EQ(platform.folders.maker_dir().filename(), "ZAV");
  EXPECT_GT(platform.clock.unix_ms(), 0);
  EXPECT_NE(platform.random.bytes(32), platform.random.bytes(32));
}

}  // namespace
}  // namespace zt::platform
