// The pointer's speed on the scale 1..20 (10 is the system's neutral speed), changed for a while and
// put back exactly as it was.
//
// Thread rules: any thread may call any member; the implementation serialises the calls.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "core/result.hpp"

namespace zt::platform {

// What was in force before a change: restoring it puts back every device's own setting, not a value
// rounded to the 1..20 scale.
struct PointerSpeedSnapshot {
  std::uint32_t speed = 10;
  std::vector<std::pair<int, float>> device_accel;  // per-device acceleration properties
  int accel_numerator = 0;                          // the core pointer control, when used
  int accel_denominator = 0;
  int threshold = 0;
  bool has_core_control = false;
  friend bool operator==(const PointerSpeedSnapshot&, const PointerSpeedSnapshot&) = default;
};

class PointerSpeed {
 public:
  virtual ~PointerSpeed() = default;

  // Fails with "effects.no_mouse_speed" when the speed cannot be read.
  [[nodiscard]] virtual Result<PointerSpeedSnapshot> read() = 0;
  // `speed` is 1..20; the change is not stored in the desktop's settings.
  virtual void set(std::uint32_t speed) = 0;
  virtual void restore(const PointerSpeedSnapshot& snapshot) = 0;
};

}  // namespace zt::platform
