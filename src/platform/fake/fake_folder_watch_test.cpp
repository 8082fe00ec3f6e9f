/*
 * Tests the watch results by running wait() on a second thread while the test thread makes
 * changes, stops the watch or advances the clock. await_waiting() comes before those steps, so the
 * wait is known to be blocked with its deadline already set.
 */
#include "platform/fake/fake_folder_watch.hpp"

#include <gtest/gtest.h>

#include <future>

namespace zt::platform::fake {
namespace {

using namespace std::chrono_literals;

class FakeFolderWatchTest : public testing::Test {
 protected:
  std::unique_ptr<FolderWatch> watch_settings() {
    Result<std::unique_ptr<FolderWatch>> made = watching.watch("/zav", {"settings.json"});
    EXPECT_TRUE(made);
    return made ? std::move(*made) : nullptr;
  }
  std::future<WatchWake> wait_async(FolderWatch& watch, Duration timeout) {
    // std::launch::async forces a real thread; a deferred call would not start until get(), and
    // await_waiting() would find nobody waiting.
    return std::async(std::launch::async, [&watch, timeout] { return watch.wait(timeout); });
  }

  // Declared before watching, which keeps a reference to it.
  FakeClock clock;
  FakeFolderWatching watching{clock};
};

TEST_F(FakeFolderWatchTest, AWatchedChangeWakesAndOthersDoNot) {
  std::unique_ptr<FolderWatch> watch = watch_settings();
  ASSERT_TRUE(watch);
  auto woke = wait_async(*watch, 20s);
  ASSERT_TRUE(clock.await_waiting(1));
  watching.change("/zav", "keyring.json");
  watching.change("/elsewhere", "settings.json");
  // A zero wait only polls: neither the other name nor the other folder may have ended the wait.
  EXPECT_EQ(woke.wait_for(0s), std::future_status::timeout);
  watching.change("/zav", "settings.json");
  ASSERT_EQ(woke.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(woke.get(), WatchWake::changed);

  ASSERT_EQ(watching.requests().size(), 1u);
  EXPECT_EQ(watching.requests()[0].folder, "/zav");
  EXPECT_EQ(watching.requests()[0].names, std::vector<std::string>{"settings.json"});
}

TEST_F(FakeFolderWatchTest, ChangesBeforeTheWaitAreKeptAndMerged) {
  std::unique_ptr<FolderWatch> watch = watch_settings();
  ASSERT_TRUE(watch);
  watching.change("/zav", "settings.json");
  watching.change("/zav", "settings.json");
  // Returns at once on this thread, although the clock stands still, because a change is already
  // pending. It uses up both changes, so the next wait has to time out.
  EXPECT_EQ(watch->wait(20s), WatchWake::changed);
  auto woke = wait_async(*watch, 20s);
  ASSERT_TRUE(clock.await_waiting(1));
  clock.advance(19'999ms);
  // At 19,999 ms the 20,000 ms deadline is not reached, so the thread must still count as waiting;
  // the last 1 ms releases it.
  ASSERT_TRUE(clock.await_waiting(1));
  clock.advance(1ms);
  ASSERT_EQ(woke.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(woke.get(), WatchWake::timed_out);
}

TEST_F(FakeFolderWatchTest, StopEndsThisWaitAndEveryLaterOne) {
  std::unique_ptr<FolderWatch> watch = watch_settings();
  ASSERT_TRUE(watch);
  auto woke = wait_async(*watch, 20s);
  ASSERT_TRUE(clock.await_waiting(1));
  watch->stop();
  ASSERT_EQ(woke.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(woke.get(), WatchWake::stopped);
  // Marks a change as pending, to show that stopped still wins.
  watching.change("/zav", "settings.json");
  EXPECT_EQ(watch->wait(20s), WatchWake::stopped);
}

TEST_F(FakeFolderWatchTest, AScriptedFailureAnswersTheNextWatch) {
  watching.fail_next_watch(Fail("watch.unavailable", {{"error", "No space left on device"}}));
  const Result<std::unique_ptr<FolderWatch>> failed = watching.watch("/zav", {});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().key, "watch.unavailable");
  EXPECT_TRUE(watching.watch("/zav", {}));
  // The failed call counts as well as the successful one.
  EXPECT_EQ(watching.requests().size(), 2u);
}

}  // namespace
}  // namespace zt::platform::fake
