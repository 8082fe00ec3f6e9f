#include "chat/drop_tally.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "platform/fake/fake_clock.hpp"

namespace zt::chat {
namespace {

using namespace std::chrono_literals;

struct Lines {
  DropTally::Write writer(std::string kind) {
    return [this, kind = std::move(kind)](std::uint64_t count) {
      std::lock_guard lock(mutex);
      written.push_back(kind + " " + std::to_string(count));
    };
  }
  std::vector<std::string> get() {
    std::lock_guard lock(mutex);
    return written;
  }
  bool wait_for(std::size_t count) {
    for (int i = 0; i < 2000; ++i) {
      if (get().size() >= count) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  std::mutex mutex;
  std::vector<std::string> written;
};

// Each kind has its own window from its first drop: one line each with its count when the window
// is over, the next drop opening a new one; the stop tells what is still open, and counts no more.
TEST(DropTally, OneLinePerKindAndWindowAndTheStopTellsTheRest) {
  platform::fake::FakeClock clock;
  Lines lines;
  DropTally tally(clock);
  for (int i = 0; i < 3; ++i) tally.dropped("reading", lines.writer("reading"));
  ASSERT_TRUE(clock.await_waiting(1));
  clock.advance(4s);
  tally.dropped("reply", lines.writer("reply"));
  clock.advance(kDropWindow - 4s - 1ms);
  EXPECT_TRUE(lines.get().empty());
  clock.advance(1ms);
  ASSERT_TRUE(lines.wait_for(1));
  EXPECT_EQ(lines.get(), (std::vector<std::string>{"reading 3"}));
  // Counted into the open window of "reply", which ends 4 s later.
  tally.dropped("reply", lines.writer("reply"));
  tally.dropped("reading", lines.writer("reading"));
  ASSERT_TRUE(clock.await_waiting(1));
  clock.advance(4s);
  ASSERT_TRUE(lines.wait_for(2));
  EXPECT_EQ(lines.get(), (std::vector<std::string>{"reading 3", "reply 2"}));
  tally.stop();
  EXPECT_EQ(lines.get(), (std::vector<std::string>{"reading 3", "reply 2", "reading 1"}));
  tally.dropped("reading", lines.writer("reading"));
  clock.advance(kDropWindow);
  tally.stop();
  EXPECT_EQ(lines.get().size(), 3u);
}

}  // namespace
}  // namespace zt::chat
