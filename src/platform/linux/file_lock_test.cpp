/*
 * Checks the lock with real flock calls on files in a temporary folder, while a fake clock stands
 * in for the waiting. Contention needs no second process: each acquire opens the file anew, and
 * flock treats separate opens as rivals even within one process. The tests that wait run a second
 * acquire on another thread, let it reach its sleep on the shared clock, and only then advance the
 * time. The missing-folder test uses the system clock instead, as it waits on its own thread.
 */
#include "platform/file_lock.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <functional>
#include <future>

#include "platform/fake/fake_clock.hpp"
#include "platform/fake/temp_dir.hpp"
#include "platform/files.hpp"
#include "platform/linux/system_clock.hpp"

namespace zt::platform {
namespace {

using namespace std::chrono_literals;

constexpr Duration kLimit = 8s;
constexpr Duration kInterval = 15ms;

class FileLockTest : public testing::Test {
 protected:
  Result<FileLock> acquire() { return FileLock::acquire(lock_file_, clock_, kLimit, kInterval); }
  std::future<Result<FileLock>> acquire_async() {
    return std::async(std::launch::async, [this] { return acquire(); });
  }

  fake::TempDir dir_;
  std::filesystem::path lock_file_ = dir_ / "keyring.lock";
  fake::FakeClock clock_;  // nothing advances it unless the test does: a wait would hang
};

TEST_F(FileLockTest, ALeftoverLockFileDoesNotBlock) {
  {
    // What a process that ended while holding the lock leaves behind: the file, not the lock.
    const int fd = ::open(lock_file_.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    ::close(fd);
  }
  Result<FileLock> lock = acquire();
  ASSERT_TRUE(lock);
  EXPECT_TRUE(lock->is_held());
  EXPECT_EQ(std::filesystem::file_size(lock_file_), 0u);  // never written
}

TEST_F(FileLockTest, BusyOnlyOnceTheTimeLimitHasPassed) {
  Result<FileLock> holder = acquire();
  ASSERT_TRUE(holder);
  auto waiter = acquire_async();
  // The waiter must be asleep before time moves: its deadline is taken from the clock on entry, so
  // advancing earlier would push the deadline past 8 s.
  ASSERT_TRUE(clock_.await_waiting(1));
  clock_.advance(7'999ms);
  // At 7,999 ms the retry fails with 1 ms left, so the next sleep is min(15, 1) = 1 ms, and the
  // advance below lands exactly on the deadline.
  ASSERT_TRUE(clock_.await_waiting(1));
  EXPECT_EQ(waiter.wait_for(0s), std::future_status::timeout);
  clock_.advance(1ms);
  ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
  const Result<FileLock> busy = waiter.get();
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().key, "lock.busy");
  EXPECT_EQ(busy.error().arg("path"), lock_file_.native());
  EXPECT_EQ(busy.error().arg("error"), "Resource temporarily unavailable");
}

TEST_F(FileLockTest, ALockFileThatCannotBeOpenedFailsAtOnceWithItsReason) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> lay;
    int error_number;
  };
  const bool is_root = ::geteuid() == 0;
  const Case cases[] = {
      {"a folder in its place",
       [](const std::filesystem::path& file) { std::filesystem::create_directories(file); }, EISDIR},
      {"a file in place of its folder",
       [](const std::filesystem::path& file) {
         // The loop has already made this folder; a plain file takes its name, so the path runs
         // through something that is no folder.
         std::filesystem::remove_all(file.parent_path());
         const int fd = ::open(file.parent_path().c_str(), O_WRONLY | O_CREAT, 0600);
         ::close(fd);
       },
       ENOTDIR},
      {"no access",
       [](const std::filesystem::path& file) {
         // Mode 0400 doesn't hinder the open that creates the file, only later ones: acquire asks
         // for O_RDWR and is refused.
         const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT, 0400);
         ::close(fd);
         ::chmod(file.c_str(), 0400);
       },
       EACCES},
  };
  for (const Case& c : cases) {
    if (c.error_number == EACCES && is_root) continue;  // root opens it anyway
    const std::filesystem::path file = dir_ / c.name / "keyring.lock";
    std::filesystem::create_directories(file.parent_path());
    c.lay(file);
    // The fake clock never moves here: a retry would hang the test.
    const Result<FileLock> lock = FileLock::acquire(file, clock_, kLimit, kInterval);
    ASSERT_FALSE(lock) << c.name;
    EXPECT_EQ(lock.error().key, "lock.failed") << c.name;
    EXPECT_EQ(lock.error().arg("error"), error_text(c.error_number)) << c.name;
  }
}

TEST_F(FileLockTest, AWaiterGetsTheLockAtTheRetryAfterItsRelease) {
  Result<FileLock> holder = acquire();
  ASSERT_TRUE(holder);
  auto waiter = acquire_async();
  ASSERT_TRUE(clock_.await_waiting(1));
  holder->release();
  EXPECT_FALSE(holder->is_held());
  // One interval is enough: the waiter's first attempt failed at 0 ms and its next comes at 15 ms.
  clock_.advance(kInterval);
  ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
  Result<FileLock> taken = waiter.get();
  ASSERT_TRUE(taken);

  // Moving hands the lock over; only the last owner's end releases it.
  FileLock moved = std::move(*taken);
  EXPECT_TRUE(moved.is_held());
  EXPECT_FALSE(taken->is_held());
  { [[maybe_unused]] FileLock ended = std::move(moved); }
  // With the lock still held, this would sleep on the fake clock forever rather than fail.
  EXPECT_TRUE(acquire());
}

TEST_F(FileLockTest, AMissingFolderIsRetriedLikeABusyLock) {
  SystemClock real;
  // ENOENT counts as passing, so attempts go on about every 10 ms until 30 ms are over, and the
  // last errno becomes the reason.
  const Result<FileLock> lock = FileLock::acquire(dir_ / "no-such-folder/keyring.lock", real, 30ms, 10ms);
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error().key, "lock.busy");
  EXPECT_EQ(lock.error().arg("error"), "No such file or directory");
}

}  // namespace
}  // namespace zt::platform
