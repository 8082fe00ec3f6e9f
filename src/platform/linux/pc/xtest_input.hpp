// Input injection through the XTEST extension: key codes are evdev codes + 8, as the server's evdev
// keymap numbers them.
#pragma once

#include <mutex>

#include "platform/linux/pc/x_connection.hpp"
#include "platform/pc/input.hpp"

namespace zt::platform::x11 {

class XTestInput final : public InputInjector {
 public:
  // Fails with "platform.no_display" or "platform.no_xtest".
  [[nodiscard]] static Result<std::unique_ptr<XTestInput>> create();

  void key(std::uint16_t evdev_code, bool press) override;
  void button(unsigned x_button, bool press) override;
  void move_relative(int dx, int dy) override;

 private:
  explicit XTestInput(DisplayPtr display) : display_(std::move(display)) {}

  std::mutex mutex_;
  DisplayPtr display_;
};

}  // namespace zt::platform::x11
