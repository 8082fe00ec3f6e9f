// Starting a named thread without letting the system's refusal end the program.
//
// A process that has run out of threads (or of memory for their stacks) makes std::thread throw
// std::system_error; left alone that reaches std::terminate. Callers on a per-event road use
// `start_thread` instead and refuse only the call that needed the thread.
#pragma once

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <expected>
#include <functional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace zt {

// Tests: the next this many starts fail as the system fails them (EAGAIN), on any thread.
inline std::atomic<int> failing_thread_starts{0};

// A thread named `name` (the system keeps at most 15 bytes) running `body`; the system's reason
// when it gives none.
[[nodiscard]] inline std::expected<std::thread, std::string> start_thread(
    std::string name, std::move_only_function<void()> body) {
  try {
    for (int left = failing_thread_starts.load(); left > 0;) {
      if (failing_thread_starts.compare_exchange_weak(left, left - 1))
        throw std::system_error(EAGAIN, std::generic_category(), "thread");
    }
    name.resize(std::min<std::size_t>(name.size(), 15));
    return std::thread([name = std::move(name), body = std::move(body)]() mutable {
      pthread_setname_np(pthread_self(), name.c_str());
      body();
    });
  } catch (const std::system_error& error) {
    return std::unexpected(std::string(error.what()));
  }
}

}  // namespace zt
