// One owned connection to the X server per facility, and the property readers they share.
//
// Xlib's default error handler ends the process; opening a connection through here installs one that
// ignores errors once for the whole process (a window that vanished between two requests is normal).
// Callers that must know whether a request failed use ErrorTrap.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "platform/linux/pc/xlib.hpp"

namespace zt::platform::x11 {

struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// Fails with "platform.no_display" when $DISPLAY names no reachable server.
[[nodiscard]] Result<DisplayPtr> open_display();

// Counts the X errors raised between its construction and sync() on this connection.
class ErrorTrap {
 public:
  explicit ErrorTrap(Display* display);
  ~ErrorTrap();
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;
  // Waits for the server to answer everything sent, then tells whether any of it failed.
  [[nodiscard]] bool failed();

 private:
  Display* display_;
};

[[nodiscard]] Atom atom(Display* display, const char* name);
// A property of 32-bit items (CARDINAL, WINDOW, ATOM); none when it is absent or of another type.
[[nodiscard]] std::optional<std::vector<unsigned long>> long_property(Display* display, Window window,
                                                                      const char* name);
// A text property in UTF-8 (UTF8_STRING), or Latin-1 for STRING; none when absent.
[[nodiscard]] std::optional<std::string> text_property(Display* display, Window window, const char* name);
// A client message to the root window, as the window manager specification asks for requests.
void send_root_message(Display* display, Window window, const char* type, long l0, long l1 = 0, long l2 = 0,
                       long l3 = 0, long l4 = 0);

}  // namespace zt::platform::x11
