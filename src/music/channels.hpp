// The small hand-offs between the music's threads: a slot filled once at start, and the worker's
// wake-up channel, which holds at most one wake-up.
#pragma once

#include <memory>
#include <mutex>

#include "platform/clock.hpp"

namespace zt::music {

// A value set once by the start sequence and never replaced. Thread rules: any thread.
template <class T>
class SetOnce {
 public:
  // False (and `value` dropped) when the slot was already filled.
  bool set(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    if (value_) return false;
    value_ = std::move(value);
    return true;
  }
  [[nodiscard]] std::shared_ptr<T> get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<T> value_;
};

// Capacity 1, carrying no data: any number of wake-ups between two waits collapse into one, and
// sending never blocks. Thread rules: any thread; one thread waits.
class WakeChannel {
 public:
  explicit WakeChannel(platform::Clock& clock) : condition_(clock) {}

  // Puts one wake-up on the channel unless one is already waiting (then it is dropped). False once
  // the channel is closed.
  bool send() {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return false;
      pending_ = true;
    }
    condition_.notify_one();
    return true;
  }
  // The receiver leaves: later sends fail and a waiting receiver returns.
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    condition_.notify_all();
  }
  enum class Wait { woken, timed_out, closed };
  // Waits until a wake-up arrives (taking it), the channel closes, or `timeout` passes.
  Wait wait_for(platform::Duration timeout) {
    std::unique_lock lock(mutex_);
    condition_.wait_for(lock, timeout, [this] { return pending_ || closed_; });
    if (pending_) {
      pending_ = false;
      return Wait::woken;
    }
    return closed_ ? Wait::closed : Wait::timed_out;
  }

 private:
  std::mutex mutex_;
  platform::Condition condition_;
  bool pending_ = false;
  bool closed_ = false;
};

}  // namespace zt::music
