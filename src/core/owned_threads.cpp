/*
 * Keeps started threads in a list and joins them in one reaping step, run under the mutex by each
 * start and by both joins. A thread whose body has returned marks its own entry, lowers the
 * running count and wakes the waiters under that same mutex. The joins wait for the count to reach
 * zero, one of them only up to its limit, and then reap the marked entries.
 */
#include "core/owned_threads.hpp"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "core/start_thread.hpp"

namespace zt {

OwnedThreads::OwnedThreads(ThreadLog log, std::stop_token end) : log_(std::move(log)) {
  // If the end's stop is already raised, the callback runs right here, so the first start is
  // refused.
  if (end.stop_possible())
    end_link_.emplace(std::move(end), std::function<void()>([this] { stop_.request_stop(); }));
}

OwnedThreads::~OwnedThreads() {
  join();
}

OwnedThreads::Started OwnedThreads::start(std::string name, Body body) {
  std::string reason;
  {
    std::lock_guard lock(mutex_);
    reap_locked();
    if (stopping_ || stop_.stop_requested()) return {};
    // A list iterator stays valid while other entries come and go, so the thread can use it to
    // mark its own entry.
    auto entry = entries_.emplace(entries_.end());
    auto started =
        start_thread(name, [this, entry, token = stop_.get_token(), body = std::move(body)]() mutable {
          body(token);
          // What the body holds goes before the owner hears of the end: that is the thread's last use
          // of anything but the owner.
          body = nullptr;
          std::lock_guard done(mutex_);
          entry->finished = true;
          --running_;
          finished_.notify_all();
        });
    if (started) {
      entry->thread = std::move(*started);
      // The mutex is still held, so a body that returns at once cannot lower the count before it
      // is raised here.
      ++running_;
      return {{}, true};
    }
    entries_.erase(entry);
    reason = started.error();
  }
  const std::string line = "no thread for " + name + ": " + reason;
  if (log_) {
    log_(line);
  } else {
    std::fprintf(stderr, "%s\n", line.c_str());
  }
  return {reason, false};
}

void OwnedThreads::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  // Raised outside the lock, since request_stop runs registered callbacks on this thread and one
  // that took the mutex would deadlock.
  stop_.request_stop();
}

bool OwnedThreads::join_for(std::chrono::milliseconds limit) {
  stop();
  std::unique_lock lock(mutex_);
  finished_.wait_for(lock, std::max(limit, std::chrono::milliseconds(0)), [this] { return running_ == 0; });
  reap_locked();
  return entries_.empty();
}

void OwnedThreads::join() {
  stop();
  std::unique_lock lock(mutex_);
  finished_.wait(lock, [this] { return running_ == 0; });
  reap_locked();
}

std::size_t OwnedThreads::kept() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

std::size_t OwnedThreads::running() const {
  std::lock_guard lock(mutex_);
  return running_;
}

void OwnedThreads::reap_locked() {
  // A finished thread has nothing left to do but return: joining it here is short.
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (!it->finished) {
      ++it;
      continue;
    }
    // The mark was set under the mutex held here, so the thread has already released it and this
    // join cannot deadlock.
    it->thread.join();
    it = entries_.erase(it);
  }
}

}  // namespace zt
