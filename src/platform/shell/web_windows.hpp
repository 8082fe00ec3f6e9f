// Windows that show one built-in page each, and the events the back end sends to them.
//
// A window is known by its label ("main", "overlay", ...). Its page comes from the program's own
// assets as tiller://app/<page>; the page reaches the back end only through ui/lib/ipc.js (commands,
// events, and the window operations: move by drag, minimise, toggle maximise, close).
//
// Closing: neither the window manager's close button nor the page's close operation destroys a
// window by itself. Both raise `WindowEvent::close_requested`; the handler decides, and destroys the
// window (possibly after `flush_page` has let the page save its last edit). Without a handler the
// window is destroyed at once. `WindowEvent::destroyed` follows every destruction.
//
// An overlay window lies over the whole screen (every monitor) above the other windows, lets every
// click and key through to the windows below, never takes the focus and has no taskbar entry. Its
// page is transparent where it draws nothing. Every `show` places it over the whole screen afresh
// (a monitor added since is covered) without activating it. Without a compositing manager a
// translucent pixel cannot be drawn: the window then shows only the boxes its page reports through
// the "overlay-layout" event ({"boxes": [[x, y, width, height], ...]} in CSS pixels).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "platform/shell/commands.hpp"
#include "platform/shell/shell_ui.hpp"

namespace zt::platform::shell {

enum class WindowKind : std::uint8_t { normal, overlay };

struct WindowSpec {
  std::string label;
  std::string title;
  std::string page = "index.html";  // path below tiller://app/
  int width = 800;                  // inner size, logical pixels
  int height = 600;
  int min_width = 0;  // 0: no minimum
  int min_height = 0;
  bool visible = true;
  // No title bar and borders: the page draws its own and the window gets thin edges to resize by.
  bool undecorated = true;
  // "#rrggbb": the window and its view show this colour until the page draws, instead of the
  // toolkit's grey and the view's white. "" keeps those.
  std::string background;
  // An overlay ignores the size, the decoration and the minimum above.
  WindowKind kind = WindowKind::normal;
};

// The placement of a window: outer position and inner size in physical pixels.
struct Geometry {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool maximized = false;

  friend bool operator==(const Geometry&, const Geometry&) = default;
};

enum class WindowEvent : std::uint8_t { close_requested, destroyed };

using WindowEventHandler = std::function<void(std::string_view label, WindowEvent event)>;
// An event a page sent with ipc.js's emit: the window's label and the payload's JSON text.
using PageEventHandler = std::function<void(std::string_view label, const std::string& payload_json)>;

class WebWindows {
 public:
  virtual ~WebWindows() = default;

  // Main thread, before the first window. Receives the events of every window, on the main thread.
  virtual void set_event_handler(WindowEventHandler handler) = 0;
  // Any thread, before the first window. The commands of every window go to `dispatcher`.
  virtual void set_dispatcher(Dispatcher dispatcher) = 0;

  // Any thread, before the first window. Events named `event` that any window's page emits go to
  // `handler`, on the main thread; several handlers of one event each get it.
  virtual void listen(std::string_view event, PageEventHandler handler) = 0;
  // Any thread. Whether a compositing manager blends translucent windows with what lies below.
  [[nodiscard]] virtual bool composited() const = 0;

  // Main thread. Fails with "shell.window_exists" {label} or "shell.window_failed" {label}.
  [[nodiscard]] virtual Status create(const WindowSpec& spec) = 0;
  [[nodiscard]] virtual bool exists(std::string_view label) const = 0;

  // Main thread. Each fails with "shell.no_window" {label} when there is no such window.
  virtual Status show(std::string_view label) = 0;
  virtual Status hide(std::string_view label) = 0;
  virtual Status unminimize(std::string_view label) = 0;
  virtual Status focus(std::string_view label) = 0;
  virtual Status maximize(std::string_view label) = 0;
  virtual Status destroy(std::string_view label) = 0;
  // Reading fails with "shell.no_window" {label}, or "shell.no_geometry" {label} while the window
  // is not on screen.
  [[nodiscard]] virtual Result<Geometry> geometry(std::string_view label) const = 0;
  // Size and position, then maximised when `maximized` is true.
  virtual Status set_geometry(std::string_view label, const Geometry& geometry) = 0;

  // Main thread. Asks the page to finish what it must not lose (ipc.js's onBeforeClose handler) and
  // runs `then` on the main thread once, when the page is done or `timeout` has passed, whichever
  // comes first; never blocks. With no such window `then` still runs (soon, not inside this call).
  virtual void flush_page(std::string_view label, std::chrono::milliseconds timeout, Task then) = 0;

  // Any thread. Sends event `event` with the JSON text `payload_json` to the page of one window, or
  // of every window. A window that does not exist (or a page that is not listening) misses it.
  virtual void emit(std::string_view label, std::string_view event, std::string payload_json) = 0;
  virtual void emit_all(std::string_view event, std::string payload_json) = 0;
};

}  // namespace zt::platform::shell
