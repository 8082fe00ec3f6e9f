/*
 * Runs a settings store against a temporary folder and checks its copies, its saves and its
 * read-only mode. Most tests change the settings through the store, then compare a later snapshot
 * or the bytes of config.json with what the change should have left. The expected file text is
 * built with the same fake sealer the store uses. Tests of the save order call change() and save()
 * apart, while the others use the calls that join them.
 */
#include "shared/config/settings_store.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "codec/records/defaults.hpp"
#include "platform/fake/fake_clock.hpp"
#include "platform/fake/fake_folders.hpp"
#include "platform/fake/fake_sealer.hpp"
#include "platform/fake/temp_dir.hpp"
#include "shared/config/save.hpp"
#include "shared/config/testing/catalogues.hpp"

namespace zt::config {
namespace {

using records::Config;

// Binary mode keeps the comparison exact to the byte. A file that cannot be opened gives the empty
// text, so a missing config.json shows up as a mismatch.
std::string file_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class Store : public ::testing::Test {
 protected:
  void SetUp() override { testing::use_app_catalogues(); }

  std::string expected_file(const Config& c) { return config_file_text(c, sealer_); }
  std::string on_disk() { return file_text(dir_ / "config.json"); }

  platform::fake::TempDir dir_;
  platform::fake::FakeSealer sealer_;  // deterministic, so expected files can be built
  // Declared last because its initialiser uses dir_ and sealer_, and so that it is destroyed
  // before them.
  SettingsStore store_{records::config_default(), dir_.path(), sealer_};
};

TEST_F(Store, SnapshotsAreTheSettingsAsTheyWereWhenTaken) {
  // The callable returns nothing, so change() takes it as a change and there is a copy to save.
  store_.change_and_save([](Config& c) { c.roulette.options = {{.id = "a"}, {.id = "b"}}; }).value();
  const Config before_stop = store_.snapshot();
  Config other = store_.snapshot();
  other.roulette.options.erase(other.roulette.options.begin());
  ASSERT_TRUE(store_.change_and_publish([](Config& c) { c.paused = true; })->saved);

  EXPECT_FALSE(before_stop.paused);
  EXPECT_TRUE(store_.snapshot().paused);
  EXPECT_EQ(before_stop.roulette.options.size(), 2u) << "another snapshot's change does not reach it";
  EXPECT_EQ(store_.snapshot().roulette.options.size(), 2u) << "nor the live settings";
  EXPECT_EQ(store_.music_snapshot(), store_.snapshot().music);
  EXPECT_EQ(store_.twitch_events_snapshot(), store_.snapshot().twitch_events);
  EXPECT_EQ(store_.read([](const Config& c) { return c.paused; }), true);
}

// Readers between two changes share one version; a change gives the next reader a new one and
// leaves the version already handed out as it was.
TEST_F(Store, ASharedSnapshotIsOneVersionUntilTheNextChange) {
  const auto first = store_.shared_snapshot();
  // Comparing shared pointers compares addresses, so this proves one object was handed out twice,
  // not two equal copies.
  EXPECT_EQ(store_.shared_snapshot(), first);
  ASSERT_TRUE(store_.change_and_publish([](Config& c) { c.paused = true; })->saved);
  const auto second = store_.shared_snapshot();
  EXPECT_NE(second, first);
  EXPECT_FALSE(first->paused);
  EXPECT_TRUE(second->paused);
  EXPECT_EQ(*second, store_.snapshot());
  // A change that changed nothing keeps the version.
  EXPECT_FALSE(store_.change([](Config&) { return false; }));
  // change() returns before it lets go of the cached copy when the callable gives false.
  EXPECT_EQ(store_.shared_snapshot(), second);
}

TEST_F(Store, AnOlderCopyNeverOverwritesANewerFile) {
  // change() alone takes a numbered copy without saving it, which lets the test save the two in
  // the wrong order.
  std::optional<PendingSave> older = store_.change([](Config& c) { c.gap_ms = 1; });
  std::optional<PendingSave> newer = store_.change([](Config& c) { c.gap_ms = 2; });
  ASSERT_TRUE(older && newer);
  EXPECT_LT(older->sequence, newer->sequence);

  ASSERT_TRUE(store_.save(*newer));
  ASSERT_TRUE(store_.save(*older)) << "skipped: the newer file holds its change";
  // Had the older copy been written last, the file would hold gap_ms 1 instead of 2.
  EXPECT_EQ(on_disk(), expected_file(newer->settings));
  EXPECT_EQ(sealer_.seal_calls(), 0u) << "no token, nothing sealed";
}

TEST_F(Store, ConcurrentWritersLeaveTheNewestSettingsOnDisk) {
  std::vector<std::thread> threads;
  // Three threads raise gap_ms and three raise max_queue, 20 times each, through the two different
  // kinds of writer.
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < 20; ++i) {
        if (t % 2 == 0) {
          auto published = store_.change_and_publish([](Config& c) { ++c.gap_ms; });
          EXPECT_TRUE(published && published->saved);
        } else {
          EXPECT_TRUE(store_.change_and_save([](Config& c) { ++c.max_queue; }));
        }
        (void)store_.snapshot();
      }
    });
  }
  // Every save has returned once the threads are joined, so the file can be compared with the
  // final settings.
  for (auto& thread : threads) thread.join();
  const Config last = store_.snapshot();
  // 3 threads times 20 rounds add 60 to the starting 400; an increment lost between threads would
  // leave less.
  EXPECT_EQ(last.gap_ms, 400u + 60u);
  EXPECT_EQ(last.max_queue, 30u + 60u);
  // Whichever thread saved last, the copy with the highest number is the one left, and it holds
  // all 120 changes.
  EXPECT_EQ(on_disk(), expected_file(last));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "config.json.tmp"));
}

TEST_F(Store, AChangeThatChangedNothingSavesNothing) {
  EXPECT_FALSE(store_.change_and_publish([](Config&) { return false; }).has_value());
  // Having nothing to save counts as success, not as a failure.
  EXPECT_TRUE(store_.change_and_save([](Config&) { return false; }));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "config.json"));
}

TEST_F(Store, AReadOnlyRunRefusesEverySaveWithTheReadFailure) {
  const Fail unreadable("file.read_failed", {{"path", "config.json"}, {"error", "Permission denied"}});
  // A second store on the same folder; the fixture's own store saves nothing in this test, so the
  // folder must stay empty.
  SettingsStore store(records::config_default(), dir_.path(), sealer_, unreadable);
  EXPECT_EQ(store.read_only_failure(), unreadable);
  auto published = store.change_and_publish([](Config& c) { c.paused = true; });
  ASSERT_TRUE(published);
  EXPECT_EQ(published->saved.error(), unreadable);
  EXPECT_TRUE(published->settings.paused) << "the change stays in memory";
  EXPECT_EQ(store.change_and_save([](Config& c) { c.music.key = "k"; }).error(), unreadable);
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
  EXPECT_TRUE(store.take_read_only_notice());
  EXPECT_FALSE(store.take_read_only_notice()) << "logged once";
  // The fixture's store can be written, so it has no notice to give.
  EXPECT_FALSE(store_.take_read_only_notice());
}

TEST_F(Store, LoadsOnceFromTheConfigFolderAndSavesThere) {
  platform::fake::FakeFolders folders(dir_.path());
  platform::fake::FakeClock clock;
  const auto store = SettingsStore::load(folders, clock, sealer_);
  EXPECT_EQ(store->folder(), folders.config_dir());
  EXPECT_TRUE(store->snapshot().ai.migrated) << "a fresh start moved the sample rules";
  ASSERT_TRUE(store->change_and_save([](Config& c) { c.tts.muted = true; }));
  EXPECT_EQ(file_text(folders.config_dir() / "config.json"), expected_file(store->snapshot()));

  // config.json there but unreadable: the store refuses to write over it.
  std::filesystem::remove(folders.config_dir() / "config.json");
  // A folder in the file's place exists but cannot be read as a file, whatever rights the test
  // runs with.
  std::filesystem::create_directories(folders.config_dir() / "config.json/x");
  const auto read_only = SettingsStore::load(folders, clock, sealer_);
  ASSERT_TRUE(read_only->read_only_failure().has_value());
  EXPECT_FALSE(read_only->change_and_save([](Config& c) { c.paused = true; }));
  // The inner folder still being there shows that the refused save replaced nothing.
  EXPECT_TRUE(std::filesystem::is_directory(folders.config_dir() / "config.json/x"));
}

}  // namespace
}  // namespace zt::config
