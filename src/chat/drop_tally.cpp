/*
 * Counts dropped work per kind and hands each count to a writer when the kind's window ends. The
 * first drop starts a thread that sleeps until the earliest window is due, and stopping takes over
 * whatever is still open. One mutex guards the windows and both flags, and writers are called
 * without it.
 */
#include "chat/drop_tally.hpp"

#include <algorithm>
#include <utility>
#include <vector>

namespace zt::chat {

DropTally::DropTally(platform::Clock& clock, platform::Duration window)
    : clock_(clock), window_(window), wake_(clock) {}

DropTally::~DropTally() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    open_.clear();
  }
  wake_.notify_all();
  thread_.join();
}

void DropTally::dropped(std::string_view kind, Write write) {
  std::uint64_t now_count = 0;
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    auto found = open_.find(kind);
    if (found == open_.end()) {
      // The end is fixed by the first drop; later ones raise the count but don't extend the
      // window.
      found = open_.emplace(std::string(kind), Open{0, clock_.now() + window_, {}}).first;
    }
    ++found->second.count;
    found->second.write = write;
    // A running thread needs no wake: all windows are equally long, so a new one is never due
    // before those already open.
    if (waiting_) return;
    waiting_ = true;
  }
  wake_.notify_all();
  if (thread_.start("chat-drops", [this](const std::stop_token& stop) { run(stop); })) return;
  // No thread to wait for the window: the count so far is told at once instead.
  {
    std::lock_guard lock(mutex_);
    waiting_ = false;
    auto found = open_.find(kind);
    // stop() may have taken the entry while the lock was free.
    if (found == open_.end()) return;
    now_count = found->second.count;
    open_.erase(found);
  }
  if (write) write(now_count);
}

void DropTally::run(const std::stop_token& stop) {
  std::unique_lock lock(mutex_);
  while (!stopped_ && !stop.stop_requested() && !open_.empty()) {
    platform::MonotonicTime due = platform::MonotonicTime::max();
    for (const auto& [kind, open] : open_) due = std::min(due, open.due);
    (void)wake_.wait_until(lock, due, [&] { return stopped_ || stop.stop_requested(); });
    if (stopped_ || stop.stop_requested()) break;
    const platform::MonotonicTime now = clock_.now();
    std::vector<std::pair<Write, std::uint64_t>> lines;
    for (auto it = open_.begin(); it != open_.end();) {
      if (it->second.due <= now) {
        lines.emplace_back(std::move(it->second.write), it->second.count);
        it = open_.erase(it);
      } else {
        ++it;
      }
    }
    // A writer may call dropped(), which would deadlock on a held mutex.
    lock.unlock();
    for (auto& [write, count] : lines) {
      if (write) write(count);
    }
    lock.lock();
  }
  // Cleared under the lock that saw no open window, so a later drop starts a new thread instead of
  // relying on this one.
  waiting_ = false;
}

void DropTally::stop() {
  std::map<std::string, Open, std::less<>> left;
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
    // Taken out under the lock, so no count is written twice.
    left.swap(open_);
  }
  wake_.notify_all();
  thread_.join();
  for (auto& [kind, open] : left) {
    if (open.write) open.write(open.count);
  }
}

}  // namespace zt::chat
