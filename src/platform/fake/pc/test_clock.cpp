/*
 * Simulates time with one value, now_, and parks threads on changed_ until that value or the
 * notification count moves. A blocked thread lists a Waiter from its own stack in waiters_ and
 * takes it out again before it returns. The caller's condition variable is never used: notify()
 * bumps a shared counter and wakes everyone, and each waiter decides for itself whether to go on.
 */
#include "platform/fake/pc/test_clock.hpp"

#include <algorithm>

namespace zt::platform::fake {

// Monotonic time starts an hour in, so that code subtracting intervals from "now" stays positive.
TestClock::TestClock(Mode mode, std::int64_t unix_ms)
    : mode_(mode), start_(MonotonicTime(std::chrono::hours(1))), unix_start_ms_(unix_ms), now_(start_) {}

std::int64_t TestClock::unix_ms() const {
  std::lock_guard guard(mutex_);
  return unix_start_ms_ + std::chrono::duration_cast<std::chrono::milliseconds>(now_ - start_).count();
}

MonotonicTime TestClock::now() const {
  std::lock_guard guard(mutex_);
  return now_;
}

std::chrono::milliseconds TestClock::elapsed() const {
  std::lock_guard guard(mutex_);
  return std::chrono::duration_cast<std::chrono::milliseconds>(now_ - start_);
}

void TestClock::sleep_for(Duration duration) {
  if (duration <= Duration::zero()) return;
  std::unique_lock lock(mutex_);
  if (mode_ == Mode::stepping) {
    now_ += duration;
    changed_.notify_all();
    return;
  }
  const Waiter waiter{now_ + duration, false, 0};
  waiters_.push_back(&waiter);
  waiters_changed_.notify_all();
  changed_.wait(lock, [&] { return now_ >= waiter.deadline; });
  std::erase(waiters_, &waiter);
}

std::size_t TestClock::unreleased_locked() const {
  return static_cast<std::size_t>(std::count_if(waiters_.begin(), waiters_.end(), [&](const Waiter* w) {
    // A woken thread stays listed until it gets the mutex back, so released waiters are left out
    // here. With deadlines 10 ms and 20 ms ahead, advance(10 ms) drops the count from 2 to 1 at
    // once.
    return now_ < w->deadline && !(w->wakes_on_notify && notifications_ != w->seen_notifications);
  }));
}

void TestClock::advance(Duration step) {
  std::lock_guard guard(mutex_);
  now_ += step;
  changed_.notify_all();
}

bool TestClock::await_waiting(std::size_t count, std::chrono::milliseconds real_limit) const {
  std::unique_lock lock(mutex_);
  return waiters_changed_.wait_for(lock, real_limit, [&] { return unreleased_locked() >= count; });
}

void TestClock::notify(std::condition_variable&, bool) {
  std::lock_guard guard(mutex_);
  ++notifications_;
  changed_.notify_all();
}

bool TestClock::wait_until(std::condition_variable&, std::unique_lock<std::mutex>& lock,
                           MonotonicTime deadline, const std::function<bool()>& done) {
  while (true) {
    if (done()) return true;
    std::unique_lock own(mutex_);
    if (now_ >= deadline) return false;
    // Read under the caller's lock: a state change made after this point is followed by a
    // notification that bumps the count, so it cannot be missed while we sleep.
    const Waiter waiter{deadline, true, notifications_};
    lock.unlock();
    waiters_.push_back(&waiter);
    waiters_changed_.notify_all();
    changed_.wait(own, [&] { return notifications_ != waiter.seen_notifications || now_ >= deadline; });
    std::erase(waiters_, &waiter);
    // mutex_ is let go before the caller's lock is taken again. Otherwise a thread that holds the
    // caller's lock and calls now() or notify() would deadlock with this one.
    own.unlock();
    lock.lock();
  }
}

}  // namespace zt::platform::fake
