// The state of one connection, as the events "status", "twitch-status" and "points-status" carry it.
#pragma once

#include <string>

namespace zt::app {

struct StatusInfo {
  std::string state = "idle";  // "idle", "connecting", "online", "retry", "login", ...
  std::string detail{};        // usually a translated message; "" when there is nothing to say
  friend bool operator==(const StatusInfo&, const StatusInfo&) = default;
};

}  // namespace zt::app
