/*
 * Hands out watches that the test wakes by calling change(). Each watch shares a Watched with the
 * FakeFolderWatching, which holds it only weakly, so a destroyed watch drops out by itself.
 * change() and stop() set a flag under that watch's mutex and then notify its condition, and
 * wait() turns the flags into a result.
 */
#include "platform/fake/fake_folder_watch.hpp"

#include <algorithm>

namespace zt::platform::fake {

struct FakeFolderWatching::Watched {
  Watched(Clock& clock, WatchRequest watched_request)
      : request(std::move(watched_request)), condition(clock) {}

  const WatchRequest request;
  std::mutex mutex;
  Condition condition;
  bool is_pending = false;
  bool is_stopped = false;
};

namespace {

class FakeFolderWatch final : public FolderWatch {
 public:
  explicit FakeFolderWatch(std::shared_ptr<FakeFolderWatching::Watched> watched)
      : watched_(std::move(watched)) {}

  WatchWake wait(Duration timeout) override {
    std::unique_lock lock(watched_->mutex);
    watched_->condition.wait_for(lock, timeout, [&] { return watched_->is_pending || watched_->is_stopped; });
    // Tested before is_pending, so a stopped watch reports stopped even when a change is waiting.
    if (watched_->is_stopped) return WatchWake::stopped;
    if (!watched_->is_pending) return WatchWake::timed_out;
    // One flag stands for any number of changes, so two changes before a wait give one wake.
    watched_->is_pending = false;
    return WatchWake::changed;
  }

  void stop() override {
    {
      std::lock_guard guard(watched_->mutex);
      watched_->is_stopped = true;
    }
    watched_->condition.notify_all();
  }

 private:
  std::shared_ptr<FakeFolderWatching::Watched> watched_;
};

}  // namespace

Result<std::unique_ptr<FolderWatch>> FakeFolderWatching::watch(const std::filesystem::path& folder,
                                                               std::vector<std::string> names) {
  std::lock_guard guard(mutex_);
  // Recorded before the failure check, so failed attempts appear in requests() too.
  requests_.push_back({folder, names});
  if (!failures_.empty()) {
    Fail failure = std::move(failures_.front());
    failures_.pop_front();
    return std::unexpected(std::move(failure));
  }
  auto watched = std::make_shared<Watched>(clock_, WatchRequest{folder, std::move(names)});
  watched_.push_back(watched);
  return std::make_unique<FakeFolderWatch>(std::move(watched));
}

void FakeFolderWatching::fail_next_watch(Fail failure) {
  std::lock_guard guard(mutex_);
  failures_.push_back(std::move(failure));
}

void FakeFolderWatching::change(const std::filesystem::path& folder, std::string_view name) {
  std::vector<std::shared_ptr<Watched>> woken;
  {
    std::lock_guard guard(mutex_);
    std::erase_if(watched_, [](const std::weak_ptr<Watched>& w) { return w.expired(); });
    for (const std::weak_ptr<Watched>& weak : watched_) {
      std::shared_ptr<Watched> watched = weak.lock();
      // A watch can be destroyed after the erase above, since that does not take mutex_. Folders
      // are compared as written: "/zav/" does not match "/zav".
      if (!watched || watched->request.folder != folder) continue;
      const std::vector<std::string>& names = watched->request.names;
      // An empty list of names matches every name in the folder.
      if (names.empty() || std::find(names.begin(), names.end(), name) != names.end())
        woken.push_back(watched);
    }
  }
  // Runs with mutex_ released, so it is never held together with a watch's mutex. The shared
  // pointers in woken keep each state alive even if its watch is destroyed meanwhile.
  for (const std::shared_ptr<Watched>& watched : woken) {
    {
      std::lock_guard guard(watched->mutex);
      watched->is_pending = true;
    }
    watched->condition.notify_all();
  }
}

std::vector<WatchRequest> FakeFolderWatching::requests() const {
  std::lock_guard guard(mutex_);
  return requests_;
}

}  // namespace zt::platform::fake
