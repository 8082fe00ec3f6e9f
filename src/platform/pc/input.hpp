// Injecting key, button and pointer-motion events as if the streamer made them.
//
// Keys are named by their evdev code (the X key code is that plus 8); buttons by their X number
// (1 left, 2 middle, 3 right, 4 and 5 the wheel, 8 and 9 the side buttons). The events travel as the
// server's own test input, which is what lets them pass while the physical devices are blocked.
//
// Thread rules: any thread may call any member; the implementation serialises the calls. Injection
// has no failure a caller could act on: a lost event is lost, as with the system's own input queue.
#pragma once

#include <cstdint>

namespace zt::platform {

class InputInjector {
 public:
  virtual ~InputInjector() = default;

  virtual void key(std::uint16_t evdev_code, bool press) = 0;
  virtual void button(unsigned x_button, bool press) = 0;
  // A relative move: the server's pointer acceleration applies to it.
  virtual void move_relative(int dx, int dy) = 0;
};

}  // namespace zt::platform
