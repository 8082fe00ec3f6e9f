/*
 * A fixed set of threads shares one queue under one mutex: post() appends a task and wakes a
 * thread, and run() takes the oldest and calls it with the mutex released, so tasks start in order
 * but may finish in another.
 */
#include "app/commands/task_pools.hpp"

#include <pthread.h>

#include <utility>

namespace zt::app::commands {

ThreadPool::ThreadPool(std::string name, std::size_t threads) {
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) {
    threads_.emplace_back([this] { run(); });
    // Linux refuses a thread name over 15 characters instead of shortening it; "zt-blocking-0" has
    // 13 and stays whole.
    const std::string thread_name = (name + "-" + std::to_string(i)).substr(0, 15);
    pthread_setname_np(threads_.back().native_handle(), thread_name.c_str());
  }
}

ThreadPool::~ThreadPool() {
  stop();
}

void ThreadPool::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  // Joined without the mutex, which a waking worker needs to see stopping_.
  for (std::thread& thread : threads_) thread.join();
  // Makes a second stop(), such as the destructor's, join nothing.
  threads_.clear();
  // Whatever is left is destroyed here, on the stopping thread, not on a worker.
  std::deque<Task> left;
  {
    std::lock_guard lock(mutex_);
    left.swap(queue_);
  }
}

void ThreadPool::post(Task task) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;  // dropped: its Reply answers on destruction
    queue_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void ThreadPool::run() {
  for (;;) {
    Task task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task();
  }
}

}  // namespace zt::app::commands
