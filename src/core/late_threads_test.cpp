#include "core/late_threads.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace zt {
namespace {

// A thread handed over is joined once it has finished, and one still running is kept, not waited
// for: the hand-over returns at once whatever the thread does.
TEST(LateThreads, JoinsWhatHasFinishedAndWaitsForNothingStillRunning) {
  LateThreads late;
  auto go = std::make_shared<std::atomic<bool>>(false);
  auto ended = std::make_shared<std::atomic<bool>>(false);
  std::thread running([go, ended] {
    while (!go->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ended->store(true);
  });
  late.adopt(std::move(running), [ended] { return ended->load(); });
  EXPECT_EQ(late.join_finished(), 1u);
  go->store(true);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (late.join_finished() != 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(late.join_finished(), 0u) << "the finished thread was joined";
}

}  // namespace
}  // namespace zt
