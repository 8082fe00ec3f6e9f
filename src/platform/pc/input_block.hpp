// Taking the physical keyboard or mouse away from the streamer for a while.
//
// Blocking "floats" the physical devices of a class (detaches them from the pointer and keyboard the
// programs see), so that no program gets their input; injected input keeps flowing. The events of
// floated devices can still be read, and the one caller decides which of them to let through by
// forwarding them as injected input. How a block is decided (deadlines, the allowed keys) is not the
// platform's business.
//
// Thread rules: one thread owns a blocker (the block thread); nothing else calls it.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "core/result.hpp"

namespace zt::platform {

enum class DeviceClass : std::uint8_t { keyboard, pointer };

// One event of a floated device.
struct PhysicalEvent {
  enum class Kind : std::uint8_t { key_press, key_release, button_press, button_release, motion };
  Kind kind = Kind::key_press;
  std::uint16_t evdev_code = 0;  // keys
  unsigned button = 0;           // buttons, X numbering (4 and 5 the wheel)
  int dx = 0;                    // motion
  int dy = 0;

  friend bool operator==(const PhysicalEvent&, const PhysicalEvent&) = default;
};

class InputBlocker {
 public:
  virtual ~InputBlocker() = default;

  // Floats (or attaches again) every physical device of the class. Asking for the state a class is
  // already in does nothing. Fails with "effects.block_failed" {why} when the server refuses.
  virtual Status set_floating(DeviceClass device_class, bool floating) = 0;

  // Events of floated devices, waiting at most `timeout` for the first one.
  virtual std::vector<PhysicalEvent> poll_events(std::chrono::milliseconds timeout) = 0;

  // Sends an event of a floated device on as injected input (a key release, an allowed key).
  virtual void forward(const PhysicalEvent& event) = 0;
};

}  // namespace zt::platform
