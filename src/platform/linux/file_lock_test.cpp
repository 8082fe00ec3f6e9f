#include "platform/file_lock.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <future>

#include "platform/fake/fake_clock.hpp"
#include "platform/fake/temp_dir.hpp"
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
  ASSERT_TRUE(clock_.await_waiting(1));
  clock_.advance(7'999ms);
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

TEST_F(FileLockTest, AWaiterGetsTheLockAtTheRetryAfterItsRelease) {
  Result<FileLock> holder = acquire();
  ASSERT_TRUE(holder);
  auto waiter = acquire_async();
  ASSERT_TRUE(clock_.await_waiting(1));
  holder->release();
  EXPECT_FALSE(holder->is_held());
  clock_.advance(kInterval);
  ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
  Result<FileLock> taken = waiter.get();
  ASSERT_TRUE(taken);

  // Moving hands the lock over; only the last owner's end releases it.
  FileLock moved = std::move(*taken);
  EXPECT_TRUE(moved.is_held());
  EXPECT_FALSE(taken->is_held());
  { [[maybe_unused]] FileLock ended = std::move(moved); }
  EXPECT_TRUE(acquire());
}

TEST_F(FileLockTest, AMissingFolderIsRetriedLikeABusyLock) {
  SystemClock real;
  const Result<FileLock> lock = FileLock::acquire(dir_ / "no-such-folder/keyring.lock", real, 30ms, 10ms);
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error().key, "lock.busy");
  EXPECT_EQ(lock.error().arg("error"), "No such file or directory");
}

}  // namespace
}  // namespace zt::platform
