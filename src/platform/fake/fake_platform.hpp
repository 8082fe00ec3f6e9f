// Every facility faked, in one test's temporary folder, and the bundle over them. Tests script the
// members directly (fake.clock.advance(...), fake.sealer.fail_next_seal(...)) and hand `platform`
// (or one member) to the code under test.
#pragma once

#include "platform/fake/fake_clock.hpp"
#include "platform/fake/fake_folder_watch.hpp"
#include "platform/fake/fake_folders.hpp"
#include "platform/fake/fake_random.hpp"
#include "platform/fake/fake_sealer.hpp"
#include "platform/fake/temp_dir.hpp"
#include "platform/platform.hpp"

namespace zt::platform::fake {

struct FakePlatform {
  FakePlatform() = default;
  FakePlatform(const FakePlatform&) = delete;
  FakePlatform& operator=(const FakePlatform&) = delete;

  TempDir root;
  FakeClock clock;
  FakeFolders folders{root.path()};
  FakeRandom random;
  FakeSealer sealer;
  FakeFolderWatching folder_watching{clock};
  Platform platform{clock, folders, random, sealer, folder_watching};
};

}  // namespace zt::platform::fake
