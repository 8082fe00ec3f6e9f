// The short jobs that effects leave behind them: a dim or brightness timer, the forced close of a
// game, the watch for a newly opened window, the block thread. Each runs on a named thread of its
// own that ends with its job; the engine's end closes them (their waits return false) and joins
// them, so no job outlives what it touches.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/clock.hpp"

namespace zt::effects {

class ShortTasks {
 public:
  explicit ShortTasks(platform::Clock& clock) : clock_(clock), wake_(clock) {}
  ~ShortTasks() { close(); }
  ShortTasks(const ShortTasks&) = delete;
  ShortTasks& operator=(const ShortTasks&) = delete;

  // Starts `body` on a thread named `name` (at most 15 characters). Once closing, nothing starts:
  // the job is dropped, as a job of a process that is ending would be, and the answer is false.
  bool spawn(const char* name, std::function<void()> body);

  // Waits `duration` on the clock. False as soon as the tasks are closing.
  [[nodiscard]] bool wait(platform::Duration duration);
  // The same up to a time taken before the task started, so that a timer counts from its step.
  [[nodiscard]] bool wait_until(platform::MonotonicTime deadline);
  [[nodiscard]] bool closing() const;

  // Ends every wait and joins every thread. Called by the engine's end; idempotent.
  void close();

 private:
  struct Task {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };

  platform::Clock& clock_;
  mutable std::mutex mutex_;
  platform::Condition wake_;
  bool closing_ = false;
  std::list<Task> tasks_;
};

}  // namespace zt::effects
