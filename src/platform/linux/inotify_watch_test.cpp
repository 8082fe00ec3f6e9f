/*
 * Runs folder watches against a real temporary folder and real kernel events. A watch has to exist
 * before the change it should report, so the tests make it first, then touch the folder, then call
 * wait(). Wake-ups that must come get the long time-out, so a slow machine does not fail them, and
 * those that must not come get the short one.
 */
#include "platform/linux/inotify_watch.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "platform/fake/temp_dir.hpp"
#include "platform/files.hpp"

namespace zt::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Long enough for an event the kernel has queued, short enough to keep the time-out cases quick.
constexpr Duration kShortWait = 50ms;
constexpr Duration kLongWait = 10s;  // only reached when a wake-up that should come never does

class InotifyWatchTest : public testing::Test {
 protected:
  // Returns nullptr after a failed expectation, so callers assert the pointer before they use it.
  std::unique_ptr<FolderWatch> watch(std::vector<std::string> names = {"settings.json"}) {
    Result<std::unique_ptr<FolderWatch>> made = watching_.watch(dir_.path(), std::move(names));
    EXPECT_TRUE(made) << (made ? "" : made.error().arg("error"));
    return made ? std::move(*made) : nullptr;
  }

  fake::TempDir dir_;
  InotifyWatching watching_;
};

TEST_F(InotifyWatchTest, EveryKindOfChangeToAWatchedNameWakes) {
  const fs::path settings = dir_ / "settings.json";
  // The new variable is already in scope in its own initialiser and hides the method, hence
  // this->.
  const auto watch = this->watch();
  ASSERT_TRUE(watch);
  // The order matters: each step starts from the file the previous one left, so it is renamed away
  // before it is created again and removed last.
  const std::function<void()> changes[] = {
      [&] {
        ASSERT_TRUE(write_file_replacing(settings, "{}", "settings.json.1.tmp"));
      },                                                                              // renamed into place
      [&] { std::ofstream(settings, std::ios::app) << " "; },                         // written in place
      [&] { fs::last_write_time(settings, fs::file_time_type::clock::now() - 1h); },  // times touched
      [&] { fs::rename(settings, dir_ / "settings.old"); },                           // renamed away
      [&] { std::ofstream(settings) << "{}"; },                                       // created
      [&] { fs::remove(settings); },                                                  // deleted
  };
  for (const auto& change : changes) {
    // One change can queue several events, such as a creation followed by a write. The first wait
    // drains them all, which is why the second has nothing left to report.
    change();
    EXPECT_EQ(watch->wait(kLongWait), WatchWake::changed);
    EXPECT_EQ(watch->wait(kShortWait), WatchWake::timed_out);  // one change, one wake-up at most
  }
}

TEST_F(InotifyWatchTest, OtherNamesDoNotWakeAndAnEmptyListWatchesAll) {
  const auto settings_only = watch();
  const auto everything = watch({});
  ASSERT_TRUE(settings_only && everything);
  // Neither the temporary name nor the final one is in the first watch's list, so both the
  // creation and the rename must pass it by.
  ASSERT_TRUE(write_file_replacing(dir_ / "keyring.json", "{}", "keyring.1.tmp"));
  EXPECT_EQ(settings_only->wait(kShortWait), WatchWake::timed_out);
  EXPECT_EQ(everything->wait(kLongWait), WatchWake::changed);
}

TEST_F(InotifyWatchTest, StopEndsAWaitFromAnotherThreadAndEveryLaterOne) {
  const auto watch = this->watch();
  ASSERT_TRUE(watch);
  auto woke = std::async(std::launch::async, [&] { return watch->wait(kLongWait); });
  // This may run before or after the other thread reaches its poll; the eventfd stays readable, so
  // the stop is not lost either way.
  watch->stop();
  ASSERT_EQ(woke.wait_for(kLongWait), std::future_status::ready);
  EXPECT_EQ(woke.get(), WatchWake::stopped);
  std::ofstream(dir_ / "settings.json") << "{}";
  // The file event is queued as well, but wait() looks at the stop event first, and nothing resets
  // that.
  EXPECT_EQ(watch->wait(kLongWait), WatchWake::stopped);
}

TEST_F(InotifyWatchTest, ARemovedFolderWakesOnceThenOnlyTimesOut) {
  fs::create_directory(dir_ / "ZAV");
  Result<std::unique_ptr<FolderWatch>> made = watching_.watch(dir_ / "ZAV", {"settings.json"});
  ASSERT_TRUE(made);
  fs::remove(dir_ / "ZAV");
  EXPECT_EQ((*made)->wait(kLongWait), WatchWake::changed);
  // The watch belonged to the removed folder, not to its path, so a new folder of the same name
  // goes unnoticed until someone makes a new watch.
  fs::create_directory(dir_ / "ZAV");
  std::ofstream(dir_ / "ZAV/settings.json") << "{}";
  EXPECT_EQ((*made)->wait(kShortWait), WatchWake::timed_out);
}

TEST_F(InotifyWatchTest, AMissingFolderCannotBeWatched) {
  // Watching does not wait for a folder to appear; the caller gets the error at once.
  const Result<std::unique_ptr<FolderWatch>> made = watching_.watch(dir_ / "missing", {"settings.json"});
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().key, "watch.unavailable");
  EXPECT_EQ(made.error().arg("error"), "No such file or directory");
}

}  // namespace
}  // namespace zt::platform
