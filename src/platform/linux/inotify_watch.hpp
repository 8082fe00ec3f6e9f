// Folder watching with inotify; stop() writes to an eventfd that every wait polls beside it.
#pragma once

#include "platform/folder_watch.hpp"

namespace zt::platform {

class InotifyWatching final : public FolderWatching {
 public:
  [[nodiscard]] Result<std::unique_ptr<FolderWatch>> watch(const std::filesystem::path& folder,
                                                           std::vector<std::string> names) override;
};

}  // namespace zt::platform
