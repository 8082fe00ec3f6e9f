// The threads of the asynchronous commands: a few workers that run the commands' tasks, and a
// separate blocking pool for the calls that wait on the system (dialogs, device and window lists,
// web requests), so that a slow job never holds up another command's task.
//
// Thread rules: post() may be called from any thread. The destructor stops the threads after the
// task each is running; tasks still queued are dropped, and a dropped call's Reply answers with
// "got no answer", so no page waits for ever.
#pragma once

#include "core/thread_pool.hpp"

namespace zt::app::commands {

using Task = zt::ThreadPool::Task;
using ThreadPool = zt::ThreadPool;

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
