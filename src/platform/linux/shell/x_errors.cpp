#include "platform/linux/shell/x_errors.hpp"

#include <X11/Xlib.h>

#include <atomic>
#include <cstdio>

namespace zt::platform::linux_shell {
namespace {

thread_local XErrorTrap* innermost_trap = nullptr;
std::atomic<int> untrapped_reported{0};
constexpr int max_untrapped_reports = 20;

}  // namespace

struct XErrorRouting {
  // Gives the error to the innermost trap of this thread for that display; false when none.
  static bool to_trap(Display* display, int code) {
    for (auto* trap = innermost_trap; trap; trap = trap->outer_) {
      if (trap->display_ == display) {
        if (trap->error_code_ == 0) trap->error_code_ = code;
        return true;
      }
    }
    return false;
  }
};

namespace {

int on_x_error(Display* display, XErrorEvent* event) {
  if (XErrorRouting::to_trap(display, event->error_code)) return 0;
  // Only a few lines: a loop hitting the same error must not fill the log. No Xlib call may be
  // made here (the display is locked), so the error is reported by its numbers.
  if (untrapped_reported.fetch_add(1) < max_untrapped_reports) {
    std::fprintf(stderr, "zav-tiller: X error %d (request %d.%d, resource 0x%lx) ignored\n",
                 static_cast<int>(event->error_code), static_cast<int>(event->request_code),
                 static_cast<int>(event->minor_code), event->resourceid);
  }
  return 0;
}

}  // namespace

void install_x_error_handler() {
  XSetErrorHandler(on_x_error);
}

XErrorTrap::XErrorTrap(Display* display) : display_(display), outer_(innermost_trap) {
  // Requests made before the trap must not report into it.
  XSync(display_, False);
  error_code_ = 0;
  innermost_trap = this;
}

XErrorTrap::~XErrorTrap() {
  XSync(display_, False);
  innermost_trap = outer_;
}

int XErrorTrap::sync_and_take() {
  XSync(display_, False);
  int code = error_code_;
  error_code_ = 0;
  return code;
}

}  // namespace zt::platform::linux_shell
