// Monitor brightness over DDC/CI through libddcutil (VCP feature 0x10, "Brightness").
#pragma once

#include <mutex>

#include "platform/pc/monitors.hpp"

namespace zt::platform::linux_ddc {

class DdcMonitors final : public MonitorControl {
 public:
  std::vector<MonitorBrightness> read_brightness() override;
  std::vector<bool> write_brightness(const std::vector<std::optional<std::uint32_t>>& values) override;

 private:
  std::mutex mutex_;
};

}  // namespace zt::platform::linux_ddc
