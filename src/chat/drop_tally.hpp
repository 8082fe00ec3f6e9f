// Chat work that a full pool drops (a song look-up, a chat reply, a reading) is told in the feed by
// one line per kind and window with the count: a raid neither hides what it cost nor pushes every
// other line out of the feed.
//
// The first drop of a kind opens its window; when the window is over, the last writer given for the
// kind gets the count. One short thread waits for the windows while any is open and ends with the
// last; stop() writes what is still counted and joins it.
//
// Thread rules: any thread, also from inside a writer; stop() and the destructor not from a writer.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/owned_threads.hpp"
#include "platform/clock.hpp"

namespace zt::chat {

inline constexpr platform::Duration kDropWindow = std::chrono::seconds(10);

class DropTally {
 public:
  using Write = std::function<void(std::uint64_t count)>;

  explicit DropTally(platform::Clock& clock, platform::Duration window = kDropWindow);
  // Stops without writing: what the writers use may already be gone.
  ~DropTally();
  DropTally(const DropTally&) = delete;
  DropTally& operator=(const DropTally&) = delete;

  // Counts one dropped piece of work of `kind`; `write` tells the count when its window is over.
  void dropped(std::string_view kind, Write write);
  // Writes the counts of the open windows now and takes no more. Idempotent.
  void stop();

 private:
  struct Open {
    std::uint64_t count = 0;
    platform::MonotonicTime due{};
    Write write;
  };
  void run(const std::stop_token& stop);

  platform::Clock& clock_;
  const platform::Duration window_;
  std::mutex mutex_;
  platform::Condition wake_;
  std::map<std::string, Open, std::less<>> open_;
  bool waiting_ = false;  // the thread runs and will see what is opened
  bool stopped_ = false;
  // Declared last: joined before the rest goes.
  OwnedThreads thread_;
};

}  // namespace zt::chat
