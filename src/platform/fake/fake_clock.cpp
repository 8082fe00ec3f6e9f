/*
 * Keeps a monotonic and a wall time that move only on request, and blocks threads until the
 * monotonic time reaches their deadline. Each blocked thread lists a Waiter from its own stack in
 * waiters_, sleeps on changed_, and removes the entry before going on. advance() and notify()
 * change the shared state under mutex_ and wake all sleepers, which then test is_released() for
 * themselves.
 */
#include "platform/fake/fake_clock.hpp"

#include <algorithm>

namespace zt::platform::fake {

// Monotonic time starts an hour in, so that code subtracting intervals from "now" stays positive.
FakeClock::FakeClock(std::int64_t unix_ms)
    : now_(std::chrono::hours(1)), wall_(std::chrono::milliseconds(unix_ms)) {}

std::int64_t FakeClock::unix_ms() const {
  std::lock_guard guard(mutex_);
  // floor rounds down for times before 1970 too: -0.5 ms gives -1, where a plain cast would give
  // 0.
  return std::chrono::floor<std::chrono::milliseconds>(wall_).count();
}

MonotonicTime FakeClock::now() const {
  std::lock_guard guard(mutex_);
  return now_;
}

void FakeClock::sleep_for(Duration duration) {
  if (duration <= Duration::zero()) return;
  std::unique_lock lock(mutex_);
  Waiter waiter{now_ + duration, false, 0};
  add_waiter(waiter);
  changed_.wait(lock, [&] { return is_released(waiter); });
  remove_waiter(waiter);
}

void FakeClock::advance(Duration step) {
  std::lock_guard guard(mutex_);
  now_ += step;
  wall_ += step;
  changed_.notify_all();
}

void FakeClock::set_unix_ms(std::int64_t unix_ms) {
  std::lock_guard guard(mutex_);
  wall_ = std::chrono::milliseconds(unix_ms);
}

std::size_t FakeClock::waiting() const {
  std::lock_guard guard(mutex_);
  return waiting_locked();
}

bool FakeClock::await_waiting(std::size_t count, std::chrono::milliseconds real_limit) const {
  std::unique_lock lock(mutex_);
  return waiters_added_.wait_for(lock, real_limit, [&] { return waiting_locked() >= count; });
}

// Wakes waits on every Condition using this clock; those whose done() is still false go round
// their loop again.
void FakeClock::notify(std::condition_variable& /*cv*/, bool /*all*/) {
  std::lock_guard guard(mutex_);
  ++notifications_;
  changed_.notify_all();
}

// Called with the caller's mutex held, and returns with it held. done() is tested before the
// deadline, so a change that arrives together with the deadline still returns true.
bool FakeClock::wait_until(std::condition_variable& /*cv*/, std::unique_lock<std::mutex>& lock,
                           MonotonicTime deadline, const std::function<bool()>& done) {
  while (!done()) {
    // Taken before the caller's mutex is released: a notifier must change the state under that mutex
    // and then take ours, so its notification is counted after we read the count.
    std::unique_lock inner(mutex_);
    if (now_ >= deadline) return false;
    Waiter waiter{deadline, true, notifications_};
    add_waiter(waiter);
    lock.unlock();
    changed_.wait(inner, [&] { return is_released(waiter); });
    remove_waiter(waiter);
    // Released before the caller's mutex is taken again: the locking order is the caller's mutex
    // first, then mutex_, and the reverse could deadlock.
    inner.unlock();
    lock.lock();
  }
  return true;
}

bool FakeClock::is_released(const Waiter& waiter) const {
  return now_ >= waiter.deadline || (waiter.wakes_on_notify && notifications_ != waiter.seen_notifications);
}

// Leaves out threads already released but not yet running, so await_waiting() right after
// advance() does not count them.
std::size_t FakeClock::waiting_locked() const {
  return static_cast<std::size_t>(
      std::count_if(waiters_.begin(), waiters_.end(), [&](const Waiter* w) { return !is_released(*w); }));
}

void FakeClock::add_waiter(Waiter& waiter) {
  waiters_.push_back(&waiter);
  waiters_added_.notify_all();
}

void FakeClock::remove_waiter(const Waiter& waiter) {
  std::erase(waiters_, &waiter);
}

}  // namespace zt::platform::fake
