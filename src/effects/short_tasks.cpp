/*
 * Keeps a list of running job threads under one mutex. spawn() adds to it and joins what has
 * finished, the waits sleep on a shared condition, and close() sets closing_, wakes them and joins
 * the rest.
 */
#include "effects/short_tasks.hpp"

#include <pthread.h>

namespace zt::effects {

bool ShortTasks::spawn(const char* name, std::function<void()> body) {
  std::lock_guard guard(mutex_);
  if (closing_) return false;
  // Join what has finished, so that the list stays as short as the jobs that run.
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    if (it->finished->load()) {
      // Joining under the lock doesn't block on the mutex: the flag is set after the body has
      // returned.
      it->thread.join();
      it = tasks_.erase(it);
    } else {
      ++it;
    }
  }
  auto finished = std::make_shared<std::atomic<bool>>(false);
  std::string thread_name(name);
  tasks_.push_back({std::thread([body = std::move(body), finished, thread_name] {
                      pthread_setname_np(pthread_self(), thread_name.substr(0, 15).c_str());
                      body();
                      finished->store(true);
                    }),
                    finished});
  return true;
}

bool ShortTasks::wait(platform::Duration duration) {
  return wait_until(clock_.now() + duration);
}

bool ShortTasks::wait_until(platform::MonotonicTime deadline) {
  std::unique_lock lock(mutex_);
  // The predicate ignores wake-ups without a reason; only closing ends the wait early.
  wake_.wait_until(lock, deadline, [&] { return closing_; });
  return !closing_;
}

bool ShortTasks::closing() const {
  std::lock_guard guard(mutex_);
  return closing_;
}

void ShortTasks::close() {
  std::list<Task> tasks;
  {
    std::lock_guard guard(mutex_);
    closing_ = true;
    // Taken out so that the joins below run without the lock, which waking jobs need to see
    // closing_.
    tasks.swap(tasks_);
  }
  wake_.notify_all();
  for (auto& t : tasks) t.thread.join();
}

}  // namespace zt::effects
