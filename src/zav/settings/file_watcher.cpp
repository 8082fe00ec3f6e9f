/*
 * Runs one thread that compares the file's stamp with the last one seen and calls the callback
 * when they differ. Notifications only wake the thread; the stamp decides. State shared between
 * the thread and stop() sits in Shared, whose mutex guards the stop flag and the handover of the
 * folder watch. stop() must not be called from the callback, since the thread would then join
 * itself.
 */
#include "zav/settings/file_watcher.hpp"

#include <pthread.h>

#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "platform/files.hpp"

namespace zt::zav {

struct FileWatcher::Shared {
  Shared(std::filesystem::path f, platform::FolderWatching& w, platform::Clock& c, std::function<void()> a)
      : file(std::move(f)), watching(w), clock(c), apply(std::move(a)), stop_signal(c) {}

  std::filesystem::path file;
  platform::FolderWatching& watching;
  platform::Clock& clock;
  std::function<void()> apply;

  std::mutex mutex;
  platform::Condition stop_signal;
  bool stopping = false;
  std::unique_ptr<platform::FolderWatch> watch;  // set by the thread, stopped by stop()
  std::thread thread;

  // False once stopped.
  bool sleep(platform::Duration duration) {
    std::unique_lock lock(mutex);
    return !stop_signal.wait_for(lock, duration, [this] { return stopping; });
  }

  void run();
};

void FileWatcher::Shared::run() {
  // Taken before the watch exists, so a change made while the watch is being set up still differs
  // from the baseline at the next wake-up.
  std::optional<platform::FileStamp> baseline = platform::file_stamp(file);
  const std::filesystem::path folder = file.parent_path();
  // The folder must exist to be watched; the other programs create it the same way.
  (void)platform::create_folders(folder);
  platform::FolderWatch* active = nullptr;
  if (auto made = watching.watch(folder, {file.filename().string()})) {
    // Under the mutex either stop() finds the watch and stops it, or this thread sees the flag and
    // leaves. Without it the thread could wait on a watch nobody stops.
    std::lock_guard guard(mutex);
    if (stopping) return;
    watch = std::move(*made);
    active = watch.get();
  }
  while (true) {
    if (active) {
      if (active->wait(kWaitLimit) == platform::WatchWake::stopped) return;
    } else if (!sleep(kWaitLimit)) {
      return;
    }
    // A writer that changes the file in place gets this long to finish before we read it.
    if (!sleep(kSettle)) return;
    const std::optional<platform::FileStamp> now = platform::file_stamp(file);
    if (now == baseline) continue;  // also: unreadable now and before
    // Updated before the callback, so a write that lands while it runs counts as a new change.
    baseline = now;
    apply();
  }
}

std::expected<std::unique_ptr<FileWatcher>, std::string> FileWatcher::start(
    std::filesystem::path file, platform::FolderWatching& watching, platform::Clock& clock,
    std::function<void()> apply, std::string thread_name) {
  auto shared = std::make_shared<Shared>(std::move(file), watching, clock, std::move(apply));
  try {
    // The raw pointer stays valid because the destructor joins the thread before shared_ is
    // released.
    shared->thread = std::thread([raw = shared.get(), thread_name] {
      // Linux allows 15 characters and the terminator; a longer name would be rejected whole.
      pthread_setname_np(pthread_self(), thread_name.substr(0, 15).c_str());
      raw->run();
    });
  } catch (const std::system_error& e) {
    return std::unexpected(std::string(e.what()));
  }
  return std::unique_ptr<FileWatcher>(new FileWatcher(std::move(shared)));
}

void FileWatcher::stop() {
  {
    std::lock_guard guard(shared_->mutex);
    if (shared_->stopping && !shared_->thread.joinable()) return;
    shared_->stopping = true;
    if (shared_->watch) shared_->watch->stop();
  }
  shared_->stop_signal.notify_all();
  // Joined with the mutex released, because sleep() needs it to return.
  if (shared_->thread.joinable()) shared_->thread.join();
}

FileWatcher::~FileWatcher() {
  stop();
}

}  // namespace zt::zav
