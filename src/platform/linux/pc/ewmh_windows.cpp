/*
 * Lists, inspects and steers the windows of an X11 desktop through window properties and messages
 * to the window manager. Queries read properties directly, while most changes are requests that
 * the window manager may carry out later or ignore, so a return does not mean the change has
 * happened. The methods share one display connection and take mutex_ before using it. Windows
 * belong to other programs and can vanish between two calls, so lookups answer with nothing
 * instead of failing.
 */
#include "platform/linux/pc/ewmh_windows.hpp"

#include <algorithm>
#include <climits>

#include "platform/linux/pc/proc_info.hpp"

namespace zt::platform::x11 {
namespace {

// Source indication 2: the request comes from a pager-like tool acting for the user, which window
// managers honour without focus-stealing prevention.
constexpr long kSourcePager = 2;
// The first value of a _NET_WM_STATE message says what to do with the states named by the next
// two.
constexpr long kStateRemove = 0;
constexpr long kStateAdd = 1;

// The property holds atoms, not texts, so the name is turned into one before the search. A window
// without the property has no states.
bool has_state(Display* display, Window window, const char* state) {
  const auto states = long_property(display, window, "_NET_WM_STATE");
  if (!states) return false;
  const Atom wanted = atom(display, state);
  return std::find(states->begin(), states->end(), wanted) != states->end();
}

// The attributes give a position relative to the parent, often a frame the window manager added,
// so the window's own corner (0, 0) is translated to root coordinates instead. The size is that of
// the window without such a frame.
std::optional<Rect> frame_rect(Display* display, Window window) {
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(display, window, &attributes)) return std::nullopt;
  int x = 0, y = 0;
  Window child = None;
  if (!XTranslateCoordinates(display, window, XDefaultRootWindow(display), 0, 0, &x, &y, &child))
    return std::nullopt;
  return Rect{x, y, attributes.width, attributes.height};
}

// Right and bottom edges are exclusive. A monitor at 1920,0 of 1920x1080 and a work area at 0,27
// of 3840x1053 give 1920,27 of 1920x1053.
Rect intersect(Rect a, Rect b) {
  const int x0 = std::max(a.x, b.x);
  const int y0 = std::max(a.y, b.y);
  const int x1 = std::min(a.x + a.width, b.x + b.width);
  const int y1 = std::min(a.y + a.height, b.y + b.height);
  if (x1 <= x0 || y1 <= y0) return a;  // a panel hint that misses the monitor: keep the monitor
  return {x0, y0, x1 - x0, y1 - y0};
}

// Zero inside the rectangle, otherwise measured to its nearest edge pixel: with x 0 and width 1920
// the last column is 1919, so px 1920 gives dx 1. The wider type keeps the squares from
// overflowing.
long long distance_squared(Rect r, int px, int py) {
  const long long dx = px < r.x ? r.x - px : (px >= r.x + r.width ? px - (r.x + r.width - 1) : 0);
  const long long dy = py < r.y ? r.y - py : (py >= r.y + r.height ? py - (r.y + r.height - 1) : 0);
  return dx * dx + dy * dy;
}

// The XRandR monitor nearest to the middle of `frame`; without a frame, the primary monitor (or the
// first one listed).
std::optional<Rect> monitor_near(Display* d, Window root, std::optional<Rect> frame) {
  int count = 0;
  XRRMonitorInfo* monitors = XRRGetMonitors(d, root, True, &count);
  // Frees the array on every way out; a null pointer is never passed to the deleter.
  std::unique_ptr<XRRMonitorInfo, void (*)(XRRMonitorInfo*)> owned(monitors, XRRFreeMonitors);
  std::optional<Rect> best;
  long long best_distance = LLONG_MAX;
  for (int i = 0; i < count; ++i) {
    const Rect r{monitors[i].x, monitors[i].y, monitors[i].width, monitors[i].height};
    if (!frame) {
      // The first monitor fills the gap, and after that only a primary one may take its place.
      if (monitors[i].primary || !best) best = r;
      continue;
    }
    const long long dist = distance_squared(r, frame->x + frame->width / 2, frame->y + frame->height / 2);
    // On equal distances the monitor listed first stays.
    if (dist < best_distance) {
      best_distance = dist;
      best = r;
    }
  }
  return best;
}

}  // namespace

Result<std::unique_ptr<EwmhWindows>> EwmhWindows::create() {
  auto display = ZT_TRY(open_display());
  return std::unique_ptr<EwmhWindows>(new EwmhWindows(std::move(display)));
}

EwmhWindows::EwmhWindows(DisplayPtr display)
    : display_(std::move(display)), root_(XDefaultRootWindow(display_.get())) {
  // This window is never shown. It gives event_time() a property of its own to change, and the
  // event mask must be set here, or that method would wait for an event the server never sends.
  XSetWindowAttributes attributes{};
  attributes.event_mask = PropertyChangeMask;
  time_window_ = XCreateWindow(display_.get(), root_, -1, -1, 1, 1, 0, CopyFromParent, InputOnly, nullptr,
                               CWEventMask, &attributes);
}

EwmhWindows::~EwmhWindows() {
  // Runs before the members are destroyed, so the connection is still open.
  XDestroyWindow(display_.get(), time_window_);
}

std::optional<WindowId> EwmhWindows::foreground_window() {
  std::lock_guard guard(mutex_);
  const auto active = long_property(display_.get(), root_, "_NET_ACTIVE_WINDOW");
  // A window id of 0 is how the hint says that no window is active.
  if (!active || active->empty() || (*active)[0] == 0) return std::nullopt;
  return (*active)[0];
}

// The caller must already hold mutex_. The property is set by the window's own program and may be
// absent; a value of 0 counts as absent too.
std::optional<std::int64_t> EwmhWindows::pid_locked(Window window) {
  const auto pid = long_property(display_.get(), window, "_NET_WM_PID");
  if (!pid || pid->empty() || (*pid)[0] == 0) return std::nullopt;
  return linux_proc::host_pid(static_cast<long>((*pid)[0]));
}

std::optional<std::int64_t> EwmhWindows::window_pid(WindowId window) {
  std::lock_guard guard(mutex_);
  return pid_locked(window);
}

std::optional<std::string> EwmhWindows::window_exe(WindowId window) {
  // Only the X calls need the lock; it is released before the process lookup, so that other
  // callers are not held up by it.
  std::optional<std::int64_t> pid;
  {
    std::lock_guard guard(mutex_);
    pid = pid_locked(window);
  }
  if (!pid) return std::nullopt;
  return linux_proc::program_name_of(static_cast<long>(*pid));
}

std::vector<WindowEntry> EwmhWindows::list_windows() {
  std::lock_guard guard(mutex_);
  Display* d = display_.get();
  auto clients = long_property(d, root_, "_NET_CLIENT_LIST_STACKING");
  if (clients) {
    std::reverse(clients->begin(), clients->end());  // the hint lists bottom to top
  } else {
    // This list is ordered by age, not by stacking, so turning it round would not put the top
    // window first.
    clients = long_property(d, root_, "_NET_CLIENT_LIST");
  }
  std::vector<WindowEntry> out;
  if (!clients) return out;
  for (unsigned long id : *clients) {
    WindowEntry entry;
    entry.id = id;
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(d, id, &attributes)) continue;  // gone since the list was read
    // A window can be mapped and still be marked hidden by the window manager, for example when
    // minimised, so both are checked.
    entry.visible = attributes.map_state == IsViewable && !has_state(d, id, "_NET_WM_STATE_HIDDEN");
    Window owner = None;
    entry.owned = XGetTransientForHint(d, id, &owner) != 0 && owner != None;
    // Prefers the UTF-8 title, then the older property, then an empty text.
    entry.title = text_property(d, id, "_NET_WM_NAME").value_or(text_property(d, id, "WM_NAME").value_or(""));
    // A window without a known process stays in the list with the entry's default pid and exe.
    if (auto pid = pid_locked(id)) {
      entry.pid = *pid;
      entry.exe = linux_proc::program_name_of(static_cast<long>(*pid)).value_or("");
    }
    out.push_back(std::move(entry));
  }
  return out;
}

void EwmhWindows::close_window(WindowId window) {
  std::lock_guard guard(mutex_);
  // This is a polite request: the program may ask its user first, or stay open.
  send_root_message(display_.get(), window, "_NET_CLOSE_WINDOW", CurrentTime, kSourcePager);
}

Rect EwmhWindows::foreground_monitor_rect() {
  std::lock_guard guard(mutex_);
  Display* d = display_.get();
  std::optional<Rect> frame;
  const auto active = long_property(d, root_, "_NET_ACTIVE_WINDOW");
  // Without an active window, or when it has just gone, the frame stays empty and monitor_near()
  // picks the primary monitor.
  if (active && !active->empty() && (*active)[0] != 0)
    frame = frame_rect(d, static_cast<Window>((*active)[0]));
  if (auto monitor = monitor_near(d, root_, frame)) return *monitor;
  // With no monitor listed, the whole default screen is the answer.
  return Rect{0, 0, XDisplayWidth(d, XDefaultScreen(d)), XDisplayHeight(d, XDefaultScreen(d))};
}

std::optional<Rect> EwmhWindows::work_area_near(WindowId window) {
  std::lock_guard guard(mutex_);
  Display* d = display_.get();
  const auto frame = frame_rect(d, window);
  if (!frame) return std::nullopt;
  auto best = monitor_near(d, root_, frame);
  if (!best) return std::nullopt;
  // The work area hint covers the whole desktop; its part on this monitor leaves the panels out.
  const auto desktop = long_property(d, root_, "_NET_CURRENT_DESKTOP");
  const auto areas = long_property(d, root_, "_NET_WORKAREA");
  const std::size_t index = desktop && !desktop->empty() ? (*desktop)[0] : 0;
  // The hint holds four numbers per desktop: desktop 2 uses entries 8 to 11, so at least 12 are
  // needed. A shorter list leaves the full monitor as the result.
  if (areas && areas->size() >= 4 * (index + 1)) {
    const auto* a = areas->data() + 4 * index;
    best = intersect(*best, Rect{static_cast<int>(a[0]), static_cast<int>(a[1]), static_cast<int>(a[2]),
                                 static_cast<int>(a[3])});
  }
  return best;
}

void EwmhWindows::restore(WindowId window) {
  std::lock_guard guard(mutex_);
  Display* d = display_.get();
  XMapWindow(d, window);  // brings a minimised window back
  // Being maximised is two states, one per direction, and a single message clears both.
  send_root_message(d, window, "_NET_WM_STATE", kStateRemove,
                    static_cast<long>(atom(d, "_NET_WM_STATE_MAXIMIZED_VERT")),
                    static_cast<long>(atom(d, "_NET_WM_STATE_MAXIMIZED_HORZ")), kSourcePager);
}

void EwmhWindows::move_resize(WindowId window, Rect rect) {
  std::lock_guard guard(mutex_);
  // Gravity NorthWest (1), x, y, width and height given (bits 8..11), from a pager (bits 12..13).
  const long flags = 1 | (0xF << 8) | (kSourcePager << 12);
  // The flags come to 0x1 + 0xF00 + 0x2000 = 0x2F01, so position and size change in one request.
  send_root_message(display_.get(), window, "_NET_MOVERESIZE_WINDOW", flags, rect.x, rect.y, rect.width,
                    rect.height);
}

void EwmhWindows::maximize(WindowId window) {
  std::lock_guard guard(mutex_);
  Display* d = display_.get();
  // Only the state is changed; unlike restore(), this does not map the window first.
  send_root_message(d, window, "_NET_WM_STATE", kStateAdd,
                    static_cast<long>(atom(d, "_NET_WM_STATE_MAXIMIZED_VERT")),
                    static_cast<long>(atom(d, "_NET_WM_STATE_MAXIMIZED_HORZ")), kSourcePager);
}

void EwmhWindows::activate(WindowId window) {
  std::lock_guard guard(mutex_);
  // The source comes before the time here, the reverse of the close message; each message type
  // fixes its own order.
  send_root_message(display_.get(), window, "_NET_ACTIVE_WINDOW", kSourcePager, CurrentTime);
}

std::uint32_t EwmhWindows::event_time() {
  std::lock_guard guard(mutex_);
  Display* d = display_.get();
  // Appending nothing to a property still makes the server send a PropertyNotify stamped with its time.
  const Atom stamp = atom(d, "_ZT_TIME_STAMP");
  XChangeProperty(d, time_window_, stamp, atom(d, "STRING"), 8, PropModeAppend, nullptr, 0);
  XEvent event{};
  // Sends the request and blocks until the event arrives. Only property events of this window are
  // taken, and the lock keeps another caller from taking this one.
  XWindowEvent(d, time_window_, PropertyChangeMask, &event);
  // Server time is a 32-bit count of milliseconds, so the cast loses nothing, but the value wraps
  // after about 49.7 days.
  return static_cast<std::uint32_t>(event.xproperty.time);
}

}  // namespace zt::platform::x11
