// The lock between programs: another process holding keyring.lock, a holder that died, and writers
// of several processes and threads at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "platform/linux/system_clock.hpp"
#include "zav/keyring/keyring.hpp"
#include "zav/keyring/test_support.hpp"

namespace zt::keyring {
namespace {

using namespace std::chrono_literals;
using testing::KeyringTest;
using testing::read_ok;
using testing::read_raw;
using testing::stored;
using testing::write_raw;

namespace fs = std::filesystem;

// A child process that takes the lock file's flock and holds it until it is killed, as another
// program of the maker in the middle of its write would.
class LockHolder {
 public:
  explicit LockHolder(const fs::path& lock_file) {
    int ready[2];
    if (::pipe(ready) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      const int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT, 0600);
      if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
      const char byte = 'x';
      if (::write(ready[1], &byte, 1) != 1) ::_exit(1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    const bool holds = pid_ > 0 && ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    if (!holds) throw std::runtime_error("the child did not take the lock");
  }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;
  ~LockHolder() { kill(); }

  // Ends the child the hard way: it never gets to release anything itself.
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

class KeyringLockTest : public KeyringTest {
 protected:
  void SetUp() override {
    fs::create_directories(keyring_.folder());
    write_raw(file(), original_);
  }
  const std::string original_ = R"({"entries":{"a":")" + stored("1") + R"("},"v":1})";
};

TEST_F(KeyringLockTest, AWriteWaitsForAnotherProcessAndGivesUpWhenTheTimeIsOut) {
  // A real clock and a short limit: the time the wait takes is measured, not faked.
  platform::SystemClock clock;
  const Keyring keyring(keyring_.folder(), clock, fake_.sealer, {}, LockTiming{300ms, 15ms});
  LockHolder holder(keyring.lock_file());

  const auto started = std::chrono::steady_clock::now();
  const Status written = keyring_update(keyring, "a", json::Value(2));
  const auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().key, "keyring.busy");
  EXPECT_EQ(written.error().arg("error"), platform::error_text(EWOULDBLOCK));
  EXPECT_GE(waited, 300ms);
  EXPECT_LT(waited, 5s);
  EXPECT_EQ(read_raw(file()), original_);

  // The holder dies while holding it: the lock file stays behind and blocks nobody.
  holder.kill();
  ASSERT_TRUE(fs::exists(keyring.lock_file()));
  ASSERT_TRUE(keyring_update(keyring, "a", json::Value(2)));
  EXPECT_EQ(read_ok(keyring_get(keyring, "a")), std::optional<json::Value>(2));
}

TEST_F(KeyringLockTest, TheWaitTriesEveryFifteenMillisecondsForEightSeconds) {
  {
    LockHolder holder(keyring_.lock_file());
    auto waiter =
        std::async(std::launch::async, [this] { return keyring_update(keyring_, "a", json::Value(2)); });
    ASSERT_TRUE(fake_.clock.await_waiting(1));
    fake_.clock.advance(7'999ms);
    ASSERT_TRUE(fake_.clock.await_waiting(1));
    EXPECT_EQ(waiter.wait_for(0s), std::future_status::timeout);
    fake_.clock.advance(1ms);
    ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
    const Status busy = waiter.get();
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error().key, "keyring.busy");
  }
  {
    // The holder ends between two attempts: the next one, 15 ms on, gets the lock.
    LockHolder holder(keyring_.lock_file());
    auto waiter =
        std::async(std::launch::async, [this] { return keyring_update(keyring_, "a", json::Value(3)); });
    ASSERT_TRUE(fake_.clock.await_waiting(1));
    fake_.clock.advance(15ms);
    ASSERT_TRUE(fake_.clock.await_waiting(1));
    holder.kill();
    fake_.clock.advance(14ms);
    ASSERT_TRUE(fake_.clock.await_waiting(1));
    EXPECT_EQ(waiter.wait_for(0s), std::future_status::timeout);
    fake_.clock.advance(1ms);
    ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(waiter.get());
  }
  EXPECT_EQ(read_ok(keyring_get(keyring_, "a")), std::optional<json::Value>(3));
}

TEST_F(KeyringLockTest, WritersOfSeveralProcessesAndThreadsLoseNoEntry) {
  constexpr int kWrites = 20;
  constexpr int kThreads = 3;
  platform::SystemClock clock;
  const Keyring keyring(keyring_.folder(), clock, fake_.sealer);
  const auto write_all = [&](const std::string& who) {
    bool all_written = true;
    for (int i = 0; i < kWrites; ++i) {
      all_written =
          keyring_update(keyring, who + ":" + std::to_string(i), json::Value(i)).has_value() && all_written;
    }
    return all_written;
  };

  // The other process starts before any thread exists here, so the fork copies a single thread.
  const pid_t child = ::fork();
  if (child == 0) ::_exit(write_all("child") ? 0 : 1);
  ASSERT_GT(child, 0);
  std::vector<std::future<bool>> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.push_back(std::async(std::launch::async, write_all, "thread" + std::to_string(t)));
  }
  for (auto& thread : threads) EXPECT_TRUE(thread.get());
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  const Entries entries = entries_on_disk();
  EXPECT_EQ(entries.size(), 1u + (kThreads + 1) * kWrites);
  for (int i = 0; i < kWrites; ++i) {
    EXPECT_TRUE(entries.contains("child:" + std::to_string(i))) << i;
    for (int t = 0; t < kThreads; ++t)
      EXPECT_TRUE(entries.contains("thread" + std::to_string(t) + ":" + std::to_string(i)));
  }
}

}  // namespace
}  // namespace zt::keyring
