// Starting the short and loop threads of chat and voice. The maker can be replaced so that a test
// makes a start fail the way the system does (std::system_error) and sees that only that one call
// is refused: a thread that cannot be made never ends the program.
#pragma once

#include <pthread.h>

#include <expected>
#include <functional>
#include <string>
#include <system_error>
#include <thread>

namespace zt::chat {

// Makes the thread that runs the body; empty: std::thread.
using ThreadMaker = std::function<std::thread(std::function<void()>)>;

// A thread named `name` (at most 15 characters) running `body`, or the system's reason when none
// could be made.
inline std::expected<std::thread, std::string> start_named_thread(const ThreadMaker& maker, const char* name,
                                                                  std::function<void()> body) {
  std::function<void()> named = [name, body = std::move(body)] {
    pthread_setname_np(pthread_self(), name);
    body();
  };
  try {
    if (maker) return maker(std::move(named));
    return std::thread(std::move(named));
  } catch (const std::system_error& error) {
    return std::unexpected(std::string(error.what()));
  }
}

}  // namespace zt::chat
