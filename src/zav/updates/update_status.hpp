// What the pages are told about updates: the event "update" and the last published status.
#pragma once

#include <string>

namespace zt::updates {

struct UpdateStatus {
  std::string state = "idle";  // "idle", "available", "downloading", "installing", "error"
  std::string version{};
  std::string notes{};
  std::string detail{};
  float progress = 0.0f;  // share of the download done; written as null when not finite
  friend bool operator==(const UpdateStatus&, const UpdateStatus&) = default;
};

}  // namespace zt::updates
