// A value and the mutex that guards it, so that no field of the State is ever reached unlocked.
#pragma once

#include <mutex>
#include <utility>

namespace zt::app {

template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // Runs `fn(value)` with the mutex held and gives its result. Keep it short: no other lock, no I/O.
  template <class F>
  decltype(auto) with(F&& fn) {
    std::lock_guard lock(mutex_);
    return std::forward<F>(fn)(value_);
  }
  template <class F>
  decltype(auto) with(F&& fn) const {
    std::lock_guard lock(mutex_);
    return std::forward<F>(fn)(std::as_const(value_));
  }

  [[nodiscard]] T copy() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void set(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }

  // For the one reader that holds several of the State's locks at once, in their documented order.
  struct Locked {
    std::unique_lock<std::mutex> lock;
    T& value;
  };
  [[nodiscard]] Locked lock() { return Locked{std::unique_lock(mutex_), value_}; }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

}  // namespace zt::app
