#include "platform/linux/pc/xtest_input.hpp"

namespace zt::platform::x11 {

Result<std::unique_ptr<XTestInput>> XTestInput::create() {
  auto display = ZT_TRY(open_display());
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(display.get(), &event_base, &error_base, &major, &minor)) {
    return fail("platform.no_xtest");
  }
  // Injected events must not wait behind another client's grab of the server.
  XTestGrabControl(display.get(), True);
  return std::unique_ptr<XTestInput>(new XTestInput(std::move(display)));
}

void XTestInput::key(std::uint16_t evdev_code, bool press) {
  if (evdev_code == 0) return;
  std::lock_guard guard(mutex_);
  XTestFakeKeyEvent(display_.get(), evdev_code + 8u, press ? True : False, CurrentTime);
  XFlush(display_.get());
}

void XTestInput::button(unsigned x_button, bool press) {
  std::lock_guard guard(mutex_);
  XTestFakeButtonEvent(display_.get(), x_button, press ? True : False, CurrentTime);
  XFlush(display_.get());
}

void XTestInput::move_relative(int dx, int dy) {
  std::lock_guard guard(mutex_);
  XTestFakeRelativeMotionEvent(display_.get(), dx, dy, CurrentTime);
  XFlush(display_.get());
}

}  // namespace zt::platform::x11
