/*
 * Runs start_services on a fake platform in three situations: a keyring that works, one whose
 * folder is really a file, and none at all. The fixture replaces two of the hooks with counters,
 * so the tests can tell how far the sequence got without starting real syncs. The feed serves as
 * the record of failures, and an empty one means none was reported.
 */
#include "app/start_task.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "app/testing/app_fixture.hpp"
#include "zav/registry/apps.hpp"

namespace zt::app {
namespace {

struct StartTask : testing::AppFixture {
  StartTask() {
    // The hooks hold `this`, so the fixture must stay where it was built for as long as the State
    // can call them.
    state.hooks.spawn_rewards_sync = [this] { ++syncs; };
    state.hooks.request_games_sync = [this] { ++games_syncs; };
  }
  int syncs = 0;
  int games_syncs = 0;
};

TEST(StartTask, RegistersTheProgramInTheMakersListStartsTheBridgeAndAsksForARewardsSync) {
  StartTask f;
  f.fake.random.use_counting_bytes();
  keyring::Keyring keyring(f.fake.folders.maker_dir(), f.fake.clock, f.fake.sealer);
  start_services(f.state, &keyring, "/opt/zav/zav-tiller");
  const auto apps = zav::apps_list(keyring);
  ASSERT_EQ(apps.size(), 1u);
  EXPECT_EQ(apps[0].id, "stream");
  EXPECT_EQ(apps[0].name, "ZAV Tiller");
  EXPECT_EQ(apps[0].version, "0.7.2");
  EXPECT_EQ(apps[0].exe, "/opt/zav/zav-tiller");
  EXPECT_TRUE(std::filesystem::exists(f.fake.folders.app_registry_dir() / "stream.json"));
  EXPECT_EQ(f.syncs, 1);
  EXPECT_EQ(f.games_syncs, 1);  // the games catalogue, after the registry step
  EXPECT_TRUE(f.log_texts().empty());
  EXPECT_NE(f.state.bridge.copy(), nullptr);
  auto entry = keyring::keyring_get(keyring, "bridge:stream");
  EXPECT_TRUE(entry && *entry);
}

TEST(StartTask, AKeyringThatCannotBeWrittenIsLoggedAndTheRestStillRuns) {
  StartTask f;
  f.fake.random.use_counting_bytes();
  // The keyring's folder is a file: nothing can be locked or written there.
  std::filesystem::create_directories(f.fake.folders.maker_dir().parent_path());
  std::ofstream(f.fake.folders.maker_dir()) << "not a folder";
  keyring::Keyring keyring(f.fake.folders.maker_dir(), f.fake.clock, f.fake.sealer);
  start_services(f.state, &keyring, "");
  const auto lines = f.log_texts();
  // The registration's line comes first because start_services logs it before turning to the
  // bridge.
  ASSERT_EQ(lines.size(), 2u);  // the bridge tells of its own failure
  EXPECT_TRUE(lines[0].starts_with("The ZAV app link is unavailable: ")) << lines[0];
  EXPECT_EQ(f.syncs, 1);
}

TEST(StartTask, WithoutAKeyringNothingRuns) {
  StartTask f;
  // The null check comes before everything else, so even with a usable path neither counter moves.
  start_services(f.state, nullptr, "/opt/zav/zav-tiller");
  EXPECT_EQ(f.syncs, 0);
  EXPECT_EQ(f.games_syncs, 0);
  EXPECT_TRUE(f.log_texts().empty());
}

}  // namespace
}  // namespace zt::app
