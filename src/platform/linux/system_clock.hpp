// The real clock: the system's wall clock and CLOCK_MONOTONIC (std::chrono's steady clock).
#pragma once

#include "platform/clock.hpp"

namespace zt::platform {

class SystemClock final : public Clock {
 public:
  [[nodiscard]] std::int64_t unix_ms() const override;
  [[nodiscard]] MonotonicTime now() const override;
  void sleep_for(Duration duration) override;

 private:
  void notify(std::condition_variable& cv, bool all) override;
  bool wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, MonotonicTime deadline,
                  const std::function<bool()>& done) override;
};

}  // namespace zt::platform
