// One line of the event feed: kept in the log ring and sent as the event "log".
#pragma once

#include <cstdint>
#include <string>

namespace zt::app {

struct LogEntry {
  std::string text{};    // already translated
  std::uint64_t ts = 0;  // Unix milliseconds; 0 when the clock is before 1970
  std::string kind{};    // "info", "skip", "error", "twitch", "donation", "points", "fire", ...
  friend bool operator==(const LogEntry&, const LogEntry&) = default;
};

}  // namespace zt::app
