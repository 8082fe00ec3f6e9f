/*
 * Runs posted tasks on threads started on demand: post() queues a task and may add a worker, and
 * the workers loop in run(), taking tasks from the front of the queue. One mutex guards the queue,
 * the idle count, both flags and the thread list, while tasks run and threads are joined outside
 * it. After close() the workers still drain the queue; after stop() they leave once their current
 * task ends.
 */
#include "core/thread_pool.hpp"

#include <cstdio>
#include <optional>
#include <utility>

#include "core/start_thread.hpp"

namespace zt {

ThreadPool::ThreadPool(std::string name, std::size_t threads, std::size_t max_queued, ThreadLog log)
    : name_(std::move(name)), max_threads_(threads), max_queued_(max_queued), log_(std::move(log)) {}

ThreadPool::~ThreadPool() {
  stop();
}

void ThreadPool::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
}

void ThreadPool::stop() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Taking the threads out lets the joins happen unlocked, since a worker needs the mutex to see
    // stopping_. A second call finds an empty list and joins nothing.
    threads.swap(threads_);
  }
  wake_.notify_all();
  for (std::thread& thread : threads) thread.join();
  // Whatever is left is destroyed here, on the stopping thread, not on a worker.
  std::deque<Task> left;
  {
    std::lock_guard lock(mutex_);
    left.swap(queue_);
  }
}

ThreadPool::Posted ThreadPool::post(Task task) {
  Posted posted;
  std::optional<std::string> failure;
  {
    std::lock_guard lock(mutex_);
    if (closed_ || stopping_) return {Refusal::closed, {}};
    if (queue_.size() >= max_queued_) return {Refusal::full, {}};
    queue_.push_back(std::move(task));
    // A notified worker counts as idle until it has the lock again, so the queue length is
    // compared with idle_. With one idle worker, two quick posts give 2 > 1 and start another
    // thread.
    if (queue_.size() > idle_ && threads_.size() < max_threads_) {
      auto made = start_thread(name_ + "-" + std::to_string(threads_.size()), [this] { run(); });
      if (made) {
        threads_.push_back(std::move(*made));
      } else if (threads_.empty()) {
        // Nobody would ever run it: it is refused, and destroyed outside the lock.
        task = std::move(queue_.back());
        queue_.pop_back();
        posted = {Refusal::no_thread, made.error()};
      } else {
        // The workers there are take it in turn.
        failure = "no further thread for " + name_ + ": " + made.error();
      }
    }
  }
  if (failure) {
    if (log_) {
      log_(*failure);
    } else {
      std::fprintf(stderr, "%s\n", failure->c_str());
    }
  }
  if (posted) wake_.notify_one();
  return posted;
}

std::size_t ThreadPool::workers() const {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

void ThreadPool::run() {
  for (;;) {
    Task task;
    {
      std::unique_lock lock(mutex_);
      ++idle_;
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      --idle_;
      // Tested before the queue is touched, so pending tasks stay there for stop() to destroy.
      if (stopping_) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task();
  }
}

}  // namespace zt
