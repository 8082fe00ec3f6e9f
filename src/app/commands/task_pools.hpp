// The threads of the asynchronous commands: a few workers that run the commands' tasks, and a
// separate blocking pool for the calls that wait on the system (dialogs, device and window lists,
// web requests), so that a slow job never holds up another command's task.
//
// Thread rules: post() may be called from any thread. The destructor stops the threads after the
// task each is running; tasks still queued are dropped, and a dropped call's Reply answers with
// "got no answer", so no page waits for ever.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zt::app::commands {

using Task = std::move_only_function<void()>;

class ThreadPool {
 public:
  // `name` is the threads' name as the system shows it (at most 15 bytes with the number).
  ThreadPool(std::string name, std::size_t threads);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Tasks posted after this are dropped. Joins the threads; idempotent.
  void stop();
  void post(Task task);

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

struct TaskPools {
  TaskPools() = default;
  TaskPools(const TaskPools&) = delete;
  TaskPools& operator=(const TaskPools&) = delete;
  // The workers first: a job that finishes afterwards finds them closed (its call answers "got no
  // answer") instead of a pool that is gone; then the jobs.
  ~TaskPools() {
    workers.stop();
    blocking.stop();
  }

  ThreadPool workers{"zt-task", 2};
  ThreadPool blocking{"zt-blocking", 4};
};

}  // namespace zt::app::commands
