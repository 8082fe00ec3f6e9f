// Windows through the window manager's EWMH hints, monitors through XRandR.
#pragma once

#include <mutex>

#include "platform/linux/pc/x_connection.hpp"
#include "platform/pc/windows.hpp"

namespace zt::platform::x11 {

// An object owns the X connection handed to its private constructor, so create() is the only way
// in and a failure comes back as a Result, not as a half-built object.
class EwmhWindows final : public Windows {
 public:
  [[nodiscard]] static Result<std::unique_ptr<EwmhWindows>> create();
  ~EwmhWindows() override;

  std::optional<WindowId> foreground_window() override;
  std::optional<std::int64_t> window_pid(WindowId window) override;
  std::optional<std::string> window_exe(WindowId window) override;
  std::vector<WindowEntry> list_windows() override;
  void close_window(WindowId window) override;
  Rect foreground_monitor_rect() override;
  std::optional<Rect> work_area_near(WindowId window) override;
  void restore(WindowId window) override;
  void move_resize(WindowId window, Rect rect) override;
  void maximize(WindowId window) override;
  void activate(WindowId window) override;
  std::uint32_t event_time() override;

 private:
  explicit EwmhWindows(DisplayPtr display);
  [[nodiscard]] std::optional<std::int64_t> pid_locked(Window window);

  std::mutex mutex_;
  DisplayPtr display_;
  // Just an id: the root window belongs to the server, so nothing here has to free it.
  Window root_;
  // Tied to the connection in display_: its id means nothing once that is closed.
  Window time_window_;  // an unmapped window whose property changes tell the server's time
};

}  // namespace zt::platform::x11
