/*
 * Reads, sets and restores the pointer speed on a scale of 1 to 20, with 10 as the neutral middle.
 * Both read() and set() first look for devices with the libinput property and turn to the core
 * pointer control only when there are none. A snapshot from read() holds the raw values of
 * whichever path was taken, so restore() puts those back without rounding them through the scale.
 * The mutex keeps calls from different threads apart on the one connection.
 */
#include "platform/linux/pc/x_pointer_speed.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace zt::platform::x11 {
namespace {

constexpr const char* kAccelSpeed = "libinput Accel Speed";

std::uint32_t clamp_speed(long v) {
  return static_cast<std::uint32_t>(std::clamp<long>(v, 1, 20));
}

}  // namespace

Result<std::unique_ptr<XPointerSpeed>> XPointerSpeed::create() {
  auto display = ZT_TRY(open_display());
  int major = 2, minor = 2;
  if (XIQueryVersion(display.get(), &major, &minor) != Success) return fail("platform.no_xinput2");
  return std::unique_ptr<XPointerSpeed>(new XPointerSpeed(std::move(display)));
}

std::vector<std::pair<int, float>> XPointerSpeed::libinput_speeds() {
  Display* d = display_.get();
  std::vector<std::pair<int, float>> out;
  // Asks for the atom without creating it: None means that no device can carry the property, which
  // spares the device query.
  const Atom property = XInternAtom(d, kAccelSpeed, True);
  if (property == None) return out;
  const Atom float_type = XInternAtom(d, "FLOAT", False);
  int count = 0;
  XIDeviceInfo* info = XIQueryDevice(d, XIAllDevices, &count);
  for (int i = 0; i < count; ++i) {
    // Attached pointers only; keyboards, masters and floating devices are passed over.
    if (info[i].use != XISlavePointer) continue;
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XIGetProperty(d, info[i].deviceid, property, 0, 1, False, float_type, &type, &format, &items, &after,
                      &data) == Success &&
        type == float_type && format == 32 && items == 1) {
      float value = 0;
      // XInput2 packs 32-bit items into four bytes each, unlike the longs of core window
      // properties, so the float is copied straight from the buffer.
      std::memcpy(&value, data, sizeof value);
      out.emplace_back(info[i].deviceid, value);
    }
    if (data != nullptr) XFree(data);
  }
  XIFreeDeviceInfo(info);
  return out;
}

void XPointerSpeed::set_libinput(int device, float value) {
  Display* d = display_.get();
  unsigned char data[sizeof(float)];
  std::memcpy(data, &value, sizeof value);
  XIChangeProperty(d, device, XInternAtom(d, kAccelSpeed, False), XInternAtom(d, "FLOAT", False), 32,
                   PropModeReplace, data, 1);
}

Result<PointerSpeedSnapshot> XPointerSpeed::read() {
  std::lock_guard guard(mutex_);
  PointerSpeedSnapshot snapshot;
  snapshot.device_accel = libinput_speeds();
  if (!snapshot.device_accel.empty()) {
    // The first device speaks for all: 0.5 gives 15, 0 gives 10, and -1 gives 0, which is raised
    // to 1.
    snapshot.speed = clamp_speed(std::lround(snapshot.device_accel.front().second * 10.0f + 10.0f));
    return snapshot;
  }
  int numerator = 0, denominator = 0, threshold = 0;
  // The denominator is checked because it divides below.
  if (!XGetPointerControl(display_.get(), &numerator, &denominator, &threshold) || denominator <= 0) {
    return fail("effects.no_mouse_speed");
  }
  snapshot.has_core_control = true;
  snapshot.accel_numerator = numerator;
  snapshot.accel_denominator = denominator;
  snapshot.threshold = threshold;
  // An acceleration of 2/1 gives 20, and 1/2 gives 5.
  snapshot.speed = clamp_speed(std::lround(10.0 * numerator / denominator));
  return snapshot;
}

void XPointerSpeed::set(std::uint32_t speed) {
  std::lock_guard guard(mutex_);
  const auto devices = libinput_speeds();
  if (!devices.empty()) {
    // The inverse of the formula in read(): 15 becomes 0.5, and speeds above 20 stay at 1.
    const float value = std::clamp((static_cast<float>(speed) - 10.0f) / 10.0f, -1.0f, 1.0f);
    for (const auto& [device, old] : devices) set_libinput(device, value);
  } else {
    // Speed 15 is sent as 15/10; the False leaves the threshold as it was.
    XChangePointerControl(display_.get(), True, False, static_cast<int>(speed), 10, 0);
  }
  XSync(display_.get(), False);
}

void XPointerSpeed::restore(const PointerSpeedSnapshot& snapshot) {
  std::lock_guard guard(mutex_);
  // Each device gets its own old value back, even where set() had given them all the same one. A
  // device unplugged since then only raises an error that the handler ignores.
  for (const auto& [device, value] : snapshot.device_accel) set_libinput(device, value);
  if (snapshot.has_core_control) {
    XChangePointerControl(display_.get(), True, True, snapshot.accel_numerator, snapshot.accel_denominator,
                          snapshot.threshold);
  }
  XSync(display_.get(), False);
}

}  // namespace zt::platform::x11
