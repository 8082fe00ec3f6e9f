// A few worker threads over one queue: the commands' tasks, and the work that outside messages
// bring (a reading, a song request, a chat reply), which must never cost a thread per message.
//
// Workers are made as the queue needs them, up to the pool's size; a queue with a bound refuses what
// does not fit, and the caller says what was dropped. A worker the system cannot give is logged;
// the task waits for the workers there are, or is refused when there is none.
//
// Thread rules: post() may be called from any thread, also from a task. stop() and the destructor
// must not be called from a task (they join the workers). The destructor stops the threads after the
// task each is running; tasks still queued are dropped (destroyed on the stopping thread).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/owned_threads.hpp"

namespace zt {

class ThreadPool {
 public:
  using Task = std::move_only_function<void()>;
  static constexpr std::size_t kNoBound = std::numeric_limits<std::size_t>::max();

  // `name` is the workers' name as the system shows it (at most 15 bytes with the number). An empty
  // `log` writes to the error output.
  ThreadPool(std::string name, std::size_t threads, std::size_t max_queued = kNoBound, ThreadLog log = {});
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Tasks posted after this are refused. Joins the workers; idempotent.
  void stop();
  // False when the task is refused: the pool is stopping, its queue is full, or it has no worker and
  // none could be made. A refused task is destroyed before this returns.
  bool post(Task task);

  // Workers made so far (tests).
  [[nodiscard]] std::size_t workers() const;

 private:
  void run();

  const std::string name_;
  const std::size_t max_threads_;
  const std::size_t max_queued_;
  const ThreadLog log_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> queue_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace zt
