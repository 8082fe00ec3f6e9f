// The generation counter: restarts and stops raise it; loops and waits remember the value they
// started with and end once it has moved on.
#pragma once

#include <atomic>
#include <cstdint>

namespace zt {

class Generation {
 public:
  // The current value, to be remembered by a loop or a wait when it starts.
  [[nodiscard]] std::uint64_t current() const { return value_.load(std::memory_order_acquire); }

  // Raises the counter and returns the new value (the generation of whatever starts now).
  std::uint64_t bump() { return value_.fetch_add(1, std::memory_order_acq_rel) + 1; }

  // True while nothing has raised the counter since `started` was read.
  [[nodiscard]] bool still_current(std::uint64_t started) const { return current() == started; }

 private:
  std::atomic<std::uint64_t> value_{0};
};

}  // namespace zt
