// Monitor brightness over DDC/CI (VCP feature 0x10).
//
// Monitors are listed in one stable order; readings and writes are matched by their position in it.
//
// Thread rules: any thread may call any member; the implementation serialises the calls (a monitor's
// bus takes one request at a time).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace zt::platform {

// One monitor's answer: when `ok` is false the monitor did not answer and the values mean nothing.
struct MonitorBrightness {
  bool ok = false;
  std::uint32_t minimum = 0;
  std::uint32_t current = 0;
  std::uint32_t maximum = 0;
  friend bool operator==(const MonitorBrightness&, const MonitorBrightness&) = default;
};

class MonitorControl {
 public:
  virtual ~MonitorControl() = default;

  // One entry per monitor found, answering or not. No monitor at all is an empty list.
  [[nodiscard]] virtual std::vector<MonitorBrightness> read_brightness() = 0;

  // Writes the value at each position that holds one; answers, per monitor found, whether the write
  // was accepted (false where no value was given).
  [[nodiscard]] virtual std::vector<bool> write_brightness(
      const std::vector<std::optional<std::uint32_t>>& values) = 0;
};

}  // namespace zt::platform
