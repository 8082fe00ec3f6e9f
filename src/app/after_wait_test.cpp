#include "app/after_wait.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "platform/fake/fake_clock.hpp"
#include "platform/linux/system_clock.hpp"

namespace zt::app {
namespace {

using namespace std::chrono_literals;

TEST(AfterPid, OnlyTheFirstAfterAndOnlyAPlainNumberCount) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::uint32_t> pid;
  };
  // The limits of 32 bits sit side by side: 4294967295 reads, 4294967296 does not. With "x" after
  // the first "--after", the search ends there and the later 42 is not tried.
  const std::vector<Case> cases = {
      {{"zav-tiller"}, std::nullopt},
      {{"zav-tiller", "--after", "1234"}, 1234},
      {{"zav-tiller", "--after", "+42"}, 42},
      {{"zav-tiller", "--after", "4294967295"}, 4294967295u},
      {{"zav-tiller", "--after"}, std::nullopt},
      {{"zav-tiller", "--after", "abc"}, std::nullopt},
      {{"zav-tiller", "--after", "-5"}, std::nullopt},
      {{"zav-tiller", "--after", "4294967296"}, std::nullopt},
      {{"zav-tiller", "--after", "+"}, std::nullopt},
      {{"zav-tiller", "--after", ""}, std::nullopt},
      {{"zav-tiller", "--after", "12 "}, std::nullopt},
      {{"zav-tiller", "--after", "x", "--after", "42"}, std::nullopt},
      {{"--after", "7"}, std::nullopt},  // the program name is not an argument
  };
  for (const auto& c : cases) {
    EXPECT_EQ(after_pid(c.args), c.pid) << ::testing::PrintToString(c.args);
  }
}

TEST(AfterPid, TheWaitIsFifteenSecondsForThatProcess) {
  std::vector<std::pair<std::uint32_t, std::chrono::milliseconds>> waits;
  const std::vector<std::string> args = {"zav-tiller", "--after", "+42"};
  wait_for_previous_instance(
      args, [&](std::uint32_t pid, std::chrono::milliseconds limit) { waits.emplace_back(pid, limit); });
  EXPECT_EQ(waits, (decltype(waits){{42u, 15000ms}}));
}

// A child that lives until it is killed, reaped by its own thread so that it does not linger as a
// zombie (which kill(pid, 0) still finds).
struct Child {
  Child() {
    pid = ::fork();
    if (pid == 0) {
      ::pause();
      ::_exit(0);
    }
    // Started in the parent, after the fork, so the child is a copy without this thread.
    reaper = std::thread([this] {
      int status = 0;
      ::waitpid(pid, &status, 0);
      // Set once `waitpid` has returned, so false means the child has not been reaped yet.
      gone = true;
    });
  }
  ~Child() {
    ::kill(pid, SIGKILL);
    // The kill above comes first: without it, `waitpid` would block on a child still paused and
    // the join would hang.
    reaper.join();
  }
  pid_t pid = -1;
  std::atomic<bool> gone{false};
  std::thread reaper;
};

using WaitFn = void (*)(std::uint32_t, std::chrono::milliseconds, platform::Clock&);

// Inside this namespace the name hides the header's `ProcessWait` function type.
class ProcessWait : public ::testing::TestWithParam<WaitFn> {};

TEST_P(ProcessWait, EndsWhenTheProcessEnds) {
  platform::SystemClock clock;
  Child child;
  std::atomic<bool> returned{false};
  std::thread waiter([&] {
    GetParam()(static_cast<std::uint32_t>(child.pid), 15000ms, clock);
    returned = true;
  });
  // Long enough for about two of the 50 ms looks, so a wait that returns early is noticed.
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(returned) << "the child still runs";
  const auto killed = std::chrono::steady_clock::now();
  ::kill(child.pid, SIGTERM);
  waiter.join();
  // The next look is due within 50 ms; 2 s leaves room for a busy machine yet stays far below the
  // 15 s limit, so the exit must have ended the wait.
  EXPECT_LT(std::chrono::steady_clock::now() - killed, 2s);
}

TEST_P(ProcessWait, GivesUpAtTheLimit) {
  platform::fake::FakeClock clock;
  Child child;
  std::atomic<bool> returned{false};
  std::thread waiter([&] {
    GetParam()(static_cast<std::uint32_t>(child.pid), kAfterWaitLimit, clock);
    returned = true;
  });
  // The deadline must be taken before time moves. Were the clock advanced first, it would lie at
  // 14999 + 15000 ms and the final step would not reach it.
  ASSERT_TRUE(clock.await_waiting(1));
  clock.advance(14999ms);
  ASSERT_TRUE(clock.await_waiting(1));
  EXPECT_FALSE(returned);
  // With 1 ms left the wait sleeps 1 ms, not 50, so this step lands exactly on the deadline.
  clock.advance(1ms);
  waiter.join();
  EXPECT_FALSE(child.gone) << "it gave up; the process still runs";
}

TEST_P(ProcessWait, NoSuchProcessOrNoProcessIdMeansNoWait) {
  platform::fake::FakeClock clock;  // time never moves: any wait would hang the test
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Already reaped above, so neither form can find it, not even as a zombie.
  GetParam()(static_cast<std::uint32_t>(pid), 15000ms, clock);
  GetParam()(0, 15000ms, clock);            // not "my process group"
  GetParam()(4294967295u, 15000ms, clock);  // not "every process"
}

INSTANTIATE_TEST_SUITE_P(PidfdAndPolling, ProcessWait,
                         ::testing::Values(&wait_for_process_exit, &wait_for_process_exit_by_polling));

}  // namespace
}  // namespace zt::app
