// A few worker threads over one queue: the commands' tasks, and the work that outside messages
// bring (a reading, a song request, a chat reply), which must never cost a thread per message.
//
// Workers are made as the queue needs them, up to the pool's size; a queue with a bound refuses what
// does not fit, and the caller says what was dropped. A further worker the system cannot give is
// logged and the task waits for the workers there are; with none at all the task is refused.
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

  // `name` is the workers' name as the system shows it (at most 15 bytes with the number). `log` gets
  // the further workers that could not be made; empty: the error output.
  ThreadPool(std::string name, std::size_t threads, std::size_t max_queued = kNoBound, ThreadLog log = {});
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Tasks posted after this are refused; the workers still run what is queued (its owners learn of
  // the end from their own state and answer quickly). Idempotent.
  void close();
  // Tasks posted after this are refused and those still queued are dropped. Joins the workers after
  // the task each is running; idempotent.
  void stop();
  enum class Refusal { none, closed, full, no_thread };
  struct Posted {
    Refusal refusal = Refusal::none;
    std::string detail;  // for no_thread, the system's reason
    explicit operator bool() const { return refusal == Refusal::none; }
  };
  // False when the task is refused: the pool is closed or stopping, its queue is full, or it has no
  // worker and none could be made. A refused task is destroyed before this returns.
  Posted post(Task task);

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
  bool closed_ = false;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace zt
