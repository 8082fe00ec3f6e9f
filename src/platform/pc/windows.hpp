// The desktop's windows: the one in front, the list of programs' windows, closing them, and moving a
// window onto a monitor.
//
// Windows are named by the window manager's client id. A program is named by its file name: for a
// Windows program under Wine or Proton that is its ".exe" name, otherwise the native file name.
//
// Thread rules: any thread may call any member; the implementation serialises the calls. Nothing
// here fails loudly: a window that went away in the meantime simply gives no answer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zt::platform {

using WindowId = std::uint64_t;

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

// A top-level window as the window manager lists it.
struct WindowEntry {
  WindowId id = 0;
  std::int64_t pid = 0;  // 0 when the window names no process
  std::string exe{};     // "" when the process could not be read
  std::string title{};   // valid UTF-8
  bool visible = false;  // mapped and not minimised
  bool owned = false;    // a dialog or tool window of another window
  friend bool operator==(const WindowEntry&, const WindowEntry&) = default;
};

class Windows {
 public:
  virtual ~Windows() = default;

  [[nodiscard]] virtual std::optional<WindowId> foreground_window() = 0;
  [[nodiscard]] virtual std::optional<std::int64_t> window_pid(WindowId window) = 0;
  // The file name of the program that owns the window.
  [[nodiscard]] virtual std::optional<std::string> window_exe(WindowId window) = 0;

  // Every top-level window, the front of the stacking order first.
  [[nodiscard]] virtual std::vector<WindowEntry> list_windows() = 0;

  // Asks the window manager to close the window as its close button would.
  virtual void close_window(WindowId window) = 0;

  // The whole area (panels included) of the monitor that holds the window in front, or the primary
  // monitor when no window is in front; the screen itself when no monitor is known. Coordinates are
  // the screen's, whose top-left corner is the origin of every monitor's position.
  [[nodiscard]] virtual Rect foreground_monitor_rect() = 0;
  // The work area (without panels) of the monitor the window is on, or nearest to.
  [[nodiscard]] virtual std::optional<Rect> work_area_near(WindowId window) = 0;
  // Un-minimises and un-maximises, places, maximises and raises a window.
  virtual void restore(WindowId window) = 0;
  virtual void move_resize(WindowId window, Rect rect) = 0;
  virtual void maximize(WindowId window) = 0;
  virtual void activate(WindowId window) = 0;

  // The server's current time, for a launched program's start-up notice: a window manager lets a
  // program that starts with a recent time take the front.
  [[nodiscard]] virtual std::uint32_t event_time() = 0;
};

}  // namespace zt::platform
