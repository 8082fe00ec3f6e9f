// Change notifications for files in one folder (not its subfolders): how a program notices that
// another program rewrote a shared file, without reading it again and again.
//
// A wake-up says only that one of the watched names may have changed (created, written, renamed
// into or out of place, deleted, its times or mode touched). Callers compare what they care about
// (file_stamp) before reading. Changes that arrive while nobody waits are kept and end the next wait
// at once; several of them end one wait.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "platform/clock.hpp"

namespace zt::platform {

enum class WatchWake : std::uint8_t { changed, timed_out, stopped };

class FolderWatch {
 public:
  virtual ~FolderWatch() = default;

  // Blocks until a watched name changes, `timeout` passes or stop() is called. One thread waits at a
  // time (the watcher thread that owns the watch). When the folder itself is removed or renamed the
  // watch ends: that wait answers `changed` and every later one only times out, so a watcher falls
  // back to checking at every time-out.
  [[nodiscard]] virtual WatchWake wait(Duration timeout) = 0;

  // Any thread: ends the current wait, and every later one, with `stopped`. The watch must outlive
  // the call (stop, then join the waiting thread, then destroy).
  virtual void stop() = 0;
};

class FolderWatching {
 public:
  virtual ~FolderWatching() = default;

  // Starts watching the existing folder `folder` for changes of the files named `names` in it (an
  // empty list: of any file in it). Any thread.
  // Fails with "watch.unavailable" {path, error} (no such folder, the system's watch limit reached);
  // the caller then checks at a fixed interval instead.
  [[nodiscard]] virtual Result<std::unique_ptr<FolderWatch>> watch(const std::filesystem::path& folder,
                                                                   std::vector<std::string> names) = 0;
};

}  // namespace zt::platform
