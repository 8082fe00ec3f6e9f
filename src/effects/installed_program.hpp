// One entry of the `installed_apps` reply: a Start-menu program or a Steam game.
#pragma once

#include <string>

namespace zt::effects {

struct Media {
  std::string name{};
  std::string path{};
  std::string source{};  // "start" or "steam"
  friend bool operator==(const Media&, const Media&) = default;
};

}  // namespace zt::effects
