// X protocol errors.
//
// Xlib's default error handler ends the process, and so does GDK's for an error it did not expect:
// one BadWindow for a window that vanished between two requests must not take the streamer's
// program down. `install_x_error_handler` replaces both for every display of the process; an error
// nobody trapped is written to stderr and otherwise ignored.
#pragma once

// Xlib's own header defines macros (Status, None, True) that clash with ours: only its display
// type is named here.
using Display = struct _XDisplay;

namespace zt::platform::linux_shell {

// Idempotent; call after the toolkit has opened its display (GDK installs its own handler then).
void install_x_error_handler();

// Catches the errors of the requests made on `display` by this thread while it lives. Call
// `sync_and_take()` to flush the requests and read the first error's code (0 for none). Traps
// nest; each display is used by one thread only, so the trap is per thread.
class XErrorTrap {
 public:
  explicit XErrorTrap(Display* display);
  ~XErrorTrap();
  XErrorTrap(const XErrorTrap&) = delete;
  XErrorTrap& operator=(const XErrorTrap&) = delete;

  // XSync, then the first error code seen since the trap (or the last take) began; resets it.
  [[nodiscard]] int sync_and_take();

 private:
  friend struct XErrorRouting;
  Display* display_;
  XErrorTrap* outer_;
  int error_code_ = 0;
};

}  // namespace zt::platform::linux_shell
