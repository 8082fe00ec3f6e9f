#include "core/late_threads.hpp"

namespace zt {

void LateThreads::adopt(std::thread thread, std::function<bool()> finished) {
  std::lock_guard lock(mutex_);
  join_finished_locked();
  if (thread.joinable()) entries_.push_back(Entry{std::move(thread), std::move(finished)});
}

std::size_t LateThreads::join_finished() {
  std::lock_guard lock(mutex_);
  return join_finished_locked();
}

std::size_t LateThreads::join_finished_locked() {
  std::erase_if(entries_, [](Entry& entry) {
    if (!entry.finished()) return false;
    entry.thread.join();
    return true;
  });
  return entries_.size();
}

LateThreads& late_threads() {
  // Leaked on purpose: destroying a list that still holds a running std::thread would end the process
  // by std::terminate instead of its own exit.
  static LateThreads* const process = new LateThreads;
  return *process;
}

}  // namespace zt
