// The pointer speed: libinput's "libinput Accel Speed" device property (-1..1, speed 10 is 0) on
// every pointer that has it, else the core pointer control's acceleration (speed / 10).
#pragma once

#include <mutex>

#include "platform/linux/pc/x_connection.hpp"
#include "platform/pc/pointer_speed.hpp"

namespace zt::platform::x11 {

class XPointerSpeed final : public PointerSpeed {
 public:
  [[nodiscard]] static Result<std::unique_ptr<XPointerSpeed>> create();

  Result<PointerSpeedSnapshot> read() override;
  void set(std::uint32_t speed) override;
  void restore(const PointerSpeedSnapshot& snapshot) override;

 private:
  explicit XPointerSpeed(DisplayPtr display) : display_(std::move(display)) {}
  [[nodiscard]] std::vector<std::pair<int, float>> libinput_speeds();
  void set_libinput(int device, float value);

  std::mutex mutex_;
  DisplayPtr display_;
};

}  // namespace zt::platform::x11
