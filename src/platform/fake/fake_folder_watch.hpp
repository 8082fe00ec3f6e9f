// Folder watching driven by the test: change() stands for another program rewriting a file, and
// waits time out on the fake clock. Every watch() is recorded; a scripted failure answers the next
// one.
//
// Thread rules: any thread.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "platform/fake/fake_clock.hpp"
#include "platform/folder_watch.hpp"

namespace zt::platform::fake {

struct WatchRequest {
  std::filesystem::path folder;
  std::vector<std::string> names;
};

class FakeFolderWatching final : public FolderWatching {
 public:
  explicit FakeFolderWatching(FakeClock& clock) : clock_(clock) {}

  [[nodiscard]] Result<std::unique_ptr<FolderWatch>> watch(const std::filesystem::path& folder,
                                                           std::vector<std::string> names) override;

  void fail_next_watch(Fail failure);
  // A change of `name` in `folder`: wakes (now or at their next wait) the watches of that folder
  // that care about the name. A change nobody watches is lost, as it would be for real.
  void change(const std::filesystem::path& folder, std::string_view name);

  [[nodiscard]] std::vector<WatchRequest> requests() const;

  struct Watched;  // one watch's shared state, kept alive by the watch and by this

 private:
  FakeClock& clock_;
  mutable std::mutex mutex_;
  std::deque<Fail> failures_;
  std::vector<WatchRequest> requests_;
  std::vector<std::weak_ptr<Watched>> watched_;
};

}  // namespace zt::platform::fake
