#include "core/owned_threads.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/start_thread.hpp"
#include "core/thread_pool.hpp"

namespace zt {
namespace {

using namespace std::chrono_literals;

// A gate the test opens; bodies wait on it (or on their stop).
struct Gate {
  std::mutex mutex;
  std::condition_variable_any changed;
  bool open = false;
  int waiting = 0;

  void pass(std::stop_token stop = {}) {
    std::unique_lock lock(mutex);
    ++waiting;
    changed.notify_all();
    changed.wait(lock, stop, [&] { return open; });
  }
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }
  bool await_waiting(int n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 30s, [&] { return waiting >= n; });
  }
};

// Waits for a condition another thread makes true (a loaded machine may take its time).
bool eventually(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

std::size_t process_threads() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

struct Lines {
  std::mutex mutex;
  std::vector<std::string> lines;
  ThreadLog log() {
    return [this](const std::string& line) {
      std::lock_guard lock(mutex);
      lines.push_back(line);
    };
  }
  std::size_t size() {
    std::lock_guard lock(mutex);
    return lines.size();
  }
};

TEST(OwnedThreads, StopEndsTheBodiesJoinsThemAndRefusesLaterStarts) {
  std::stop_source end;
  Lines lines;
  std::atomic<int> ended{0};
  Gate gate;
  {
    OwnedThreads owner(lines.log(), end.get_token());
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(owner.start("worker", [&](std::stop_token stop) {
        gate.pass(stop);
        if (stop.stop_requested()) ended.fetch_add(1);
      }));
    }
    ASSERT_TRUE(gate.await_waiting(3));
    EXPECT_EQ(owner.running(), 3u);
    // The end's stop reaches the bodies already running and closes the owner.
    end.request_stop();
    owner.join();
    EXPECT_EQ(ended.load(), 3);
    EXPECT_EQ(owner.kept(), 0u);
    bool ran = false;
    EXPECT_FALSE(owner.start("late", [&](std::stop_token) { ran = true; }));
    EXPECT_FALSE(ran);
  }
  EXPECT_EQ(lines.size(), 0u);  // a refusal at the end is no failure worth a line

  // Raised before the owner exists: nothing ever starts.
  OwnedThreads late({}, end.get_token());
  EXPECT_FALSE(late.start("late", [](std::stop_token) {}));
}

TEST(OwnedThreads, FinishedThreadsAreReapedAtTheNextStart) {
  // Before the owner, so that it outlives the body the owner's end stops and joins.
  Gate gate;
  OwnedThreads owner;
  std::atomic<int> done{0};
  ASSERT_TRUE(owner.start("quick", [&](std::stop_token) { done.fetch_add(1); }));
  ASSERT_TRUE(eventually([&] { return owner.running() == 0; }));
  EXPECT_EQ(owner.kept(), 1u);
  ASSERT_TRUE(owner.start("slow", [&](std::stop_token stop) { gate.pass(stop); }));
  EXPECT_EQ(owner.kept(), 1u);  // the quick one was joined, the slow one runs
  gate.release();
}

TEST(OwnedThreads, TheDestructorWaitsForABodyThatIgnoresItsStop) {
  Gate gate;
  std::atomic<bool> returned{false};
  auto owner = std::make_unique<OwnedThreads>();
  ASSERT_TRUE(owner->start("stubborn", [&](std::stop_token) {
    gate.pass();
    returned = true;
  }));
  ASSERT_TRUE(gate.await_waiting(1));
  // A time-limited join gives up and keeps the thread; the destructor still joins it.
  EXPECT_FALSE(owner->join_for(20ms));
  EXPECT_EQ(owner->kept(), 1u);
  std::thread opener([&] { gate.release(); });
  owner.reset();
  EXPECT_TRUE(returned.load());
  opener.join();
}

TEST(OwnedThreads, AThreadTheSystemCannotGiveRefusesOnlyThatStart) {
  Lines lines;
  OwnedThreads owner(lines.log());
  failing_thread_starts = 1;
  bool ran = false;
  EXPECT_FALSE(owner.start("refused", [&](std::stop_token) { ran = true; }));
  EXPECT_FALSE(ran);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines.lines[0].find("refused"), std::string::npos);
  std::atomic<bool> second{false};
  EXPECT_TRUE(owner.start("second", [&](std::stop_token) { second = true; }));
  owner.join();
  EXPECT_TRUE(second.load());
  EXPECT_EQ(owner.kept(), 0u);
}

// A flood against work that stalls: a few workers, a bounded queue, the rest refused at once.
TEST(ThreadPool, AFloodOfStalledTasksKeepsTheThreadsAndTheQueueBounded) {
  Gate gate;
  std::atomic<int> ran{0};
  const std::size_t before = process_threads();
  std::size_t refused = 0;
  {
    ThreadPool pool("flood", 3, 10);
    auto stalled = [&] {
      gate.pass();
      ran.fetch_add(1);
    };
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(pool.post(stalled));
    ASSERT_TRUE(gate.await_waiting(3));
    for (int i = 3; i < 500; ++i) refused += pool.post(stalled) ? 0 : 1;
    EXPECT_EQ(pool.workers(), 3u);
    EXPECT_LE(process_threads(), before + 3);
    EXPECT_EQ(refused, 500u - 3u - 10u);
    gate.release();
    // Everything accepted runs once the service answers again.
    EXPECT_TRUE(eventually([&] { return ran.load() == 13; }));
    EXPECT_TRUE(pool.post([] {}));
  }
}

TEST(ThreadPool, StopDropsWhatIsQueuedAndRefusesLaterTasks) {
  Gate gate;
  std::atomic<int> ran{0};
  ThreadPool pool("stop", 1);
  // A queued task that is dropped is destroyed, which is how a caller learns of it.
  auto dropped = std::make_shared<int>(0);
  std::weak_ptr<int> watch = dropped;
  ASSERT_TRUE(pool.post([&] {
    gate.pass();
    ran.fetch_add(1);
  }));
  ASSERT_TRUE(gate.await_waiting(1));
  ASSERT_TRUE(pool.post([&ran, held = std::move(dropped)] { ran.fetch_add(1); }));
  // Opened once the stop has begun (it hands the workers over to be joined).
  std::thread opener([&] {
    (void)eventually([&] { return pool.workers() == 0; });
    gate.release();
  });
  pool.stop();
  opener.join();
  EXPECT_EQ(ran.load(), 1);
  EXPECT_TRUE(watch.expired());
  EXPECT_FALSE(pool.post([] {}));
}

TEST(ThreadPool, NoWorkerAtAllRefusesTheTaskWithTheSystemsReason) {
  Lines lines;
  ThreadPool pool("none", 2, ThreadPool::kNoBound, lines.log());
  failing_thread_starts = 1;
  const ThreadPool::Posted refused = pool.post([] {});
  EXPECT_EQ(refused.refusal, ThreadPool::Refusal::no_thread);
  EXPECT_FALSE(refused.detail.empty());
  EXPECT_EQ(lines.size(), 0u);  // the caller has the reason
  std::atomic<bool> ran{false};
  EXPECT_TRUE(pool.post([&] { ran = true; }));
  EXPECT_TRUE(eventually([&] { return ran.load(); }));
}

}  // namespace
}  // namespace zt
