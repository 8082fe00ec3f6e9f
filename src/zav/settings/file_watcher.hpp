// A thread that notices when another program changes one file: it sleeps on the folder's change
// notifications (or checks every 20 s where the folder cannot be watched), lets a writer settle for
// 40 ms, and calls `apply` only when the file's last-write time or size moved, or it appeared or
// vanished. An idle file costs one metadata read per wake-up.
//
// Thread rules: start() from any thread; `apply` runs on the watcher thread, never two at once.
// stop() ends the thread and waits for it; the destructor stops.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/clock.hpp"
#include "platform/folder_watch.hpp"

namespace zt::zav {

class FileWatcher {
 public:
  static constexpr auto kWaitLimit = std::chrono::seconds(20);
  static constexpr auto kSettle = std::chrono::milliseconds(40);

  // Starts the thread named `thread_name`; fails only when no thread can be started.
  [[nodiscard]] static std::expected<std::unique_ptr<FileWatcher>, std::string> start(
      std::filesystem::path file, platform::FolderWatching& watching, platform::Clock& clock,
      std::function<void()> apply, std::string thread_name);

  ~FileWatcher();
  FileWatcher(const FileWatcher&) = delete;
  FileWatcher& operator=(const FileWatcher&) = delete;

  void stop();

  struct Shared;

 private:
  explicit FileWatcher(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  std::shared_ptr<Shared> shared_;
};

}  // namespace zt::zav
