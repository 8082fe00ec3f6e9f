// The end of the program's objects while other threads are still at work: a command's task and the
// start task both reach the windows after the run loop has ended, and must find them there.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <thread>

#include "app/external_link.hpp"
#include "app/setup.hpp"

namespace zt::app {
namespace {

using namespace std::chrono_literals;
namespace linux_shell = platform::linux_shell;

TEST(AppShutdown, TasksStillRunningEndBeforeTheWindowsGo) {
  auto ui = linux_shell::GtkShellUi::create("zt-shutdown-test");
  ASSERT_TRUE(ui) << "no display";
  std::atomic<int> finished{0};
  {
    App app(**ui);
    app.windows = std::make_unique<linux_shell::WebHost>(
        **ui, linux_shell::WebHostConfig{.assets = {}, .media_dir = "", .ephemeral = true});
    app.task_pools = std::make_unique<commands::TaskPools>();
    // Stands for the State: the threads below see the program ending when it is taken away.
    State* const standing = reinterpret_cast<State*>(&app);
    app.live_state.store(standing);
    linux_shell::WebHost* const windows = app.windows.get();
    // Each waits for the end to begin, lets it get on for a moment, then does what a feed line or a
    // link does: asks the main thread for something and then writes to the windows.
    std::latch started(2);
    auto late_work = [&] {
      started.count_down();
      while (app.live_state.load() == standing) std::this_thread::sleep_for(1ms);
      std::this_thread::sleep_for(100ms);
      EXPECT_FALSE(shell_open(**ui, "https://example.org/")) << "a task ran after the loop had ended";
      windows->emit_all("log", "{}");
      ++finished;
    };
    app.task_pools->workers.post(late_work);
    app.start_task = std::thread(late_work);

    started.wait();
    (*ui)->post([&] { (*ui)->quit(0); });
    EXPECT_EQ((*ui)->run(), 0);
  }
  EXPECT_EQ(finished.load(), 2);
}

}  // namespace
}  // namespace zt::app
