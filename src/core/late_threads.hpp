// The owner of last resort, for a thread that must outlive the object that started it: a monitor
// write the end no longer waits for (a monitor may take seconds to answer, the end has its 5 s), or
// a worker whose owner was let go on that very worker (no thread can join itself). Such an owner
// must outlive every other one, so it is the process's: each thread handed to it is joined once it
// has finished (at the next hand-over, and by main as the program ends); one still running when the
// process ends ends with it, never left to a destructor. A thread handed over owns what it touches
// (shared ownership, or objects kept for the rest of the process), so nothing is freed under it.
//
// Thread rules: any thread may call, but never one of the threads it holds.
#pragma once

#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace zt {

class LateThreads {
 public:
  // Takes `thread` over. `finished` tells, without blocking, that its body has returned or is about
  // to (it is joined then, which waits no longer than that). Finished ones are joined first.
  void adopt(std::thread thread, std::function<bool()> finished);
  // Joins those that have finished; how many are still running.
  std::size_t join_finished();

 private:
  struct Entry {
    std::thread thread;
    std::function<bool()> finished;
  };
  std::size_t join_finished_locked();

  std::mutex mutex_;
  std::list<Entry> entries_;
};

// The process's one. Never destroyed: a thread still running as the process ends is not joined.
[[nodiscard]] LateThreads& late_threads();

}  // namespace zt
