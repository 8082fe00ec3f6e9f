// An X client that looks at the program's windows from the outside, for the program's tests and its
// start-up benchmark:
//
//   zt_x_peer window <pid> <timeout ms>    prints the id of the shown window of that process
//   zt_x_peer gone <pid> <timeout ms>      waits until that process shows no window
//   zt_x_peer geometry <window>            prints "x y width height" of its inside, on the screen
//   zt_x_peer close <window>               asks the window manager to close it, as a title bar would
//   zt_x_peer painted <pid> <timeout ms>   waits for the process's window to show more than a blank
//                                          fill; prints the Unix time in milliseconds it saw that
//   zt_x_peer screenshot <window>          writes what the window shows as a binary PPM (P6) on
//                                          stdout
//
// Exit status 0 on success, 1 on a time-out (or a window not shown for its screenshot), 2 on bad use.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::vector<Window> client_list(Display* d) {
  Atom list = XInternAtom(d, "_NET_CLIENT_LIST", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<Window> windows;
  if (XGetWindowProperty(d, DefaultRootWindow(d), list, 0, 4096, False, XA_WINDOW, &type, &format, &count,
                         &after, &data) == Success &&
      data && format == 32) {
    auto* ids = static_cast<Window*>(static_cast<void*>(data));
    windows.assign(ids, ids + count);
  }
  if (data) XFree(data);
  return windows;
}

std::optional<unsigned long> window_pid(Display* d, Window w) {
  Atom pid_atom = XInternAtom(d, "_NET_WM_PID", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::optional<unsigned long> pid;
  if (XGetWindowProperty(d, w, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
          Success &&
      data && count == 1) {
    pid = *static_cast<unsigned long*>(static_cast<void*>(data));
  }
  if (data) XFree(data);
  return pid;
}

bool is_viewable(Display* d, Window w) {
  XWindowAttributes a{};
  return XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable;
}

std::optional<Window> shown_window(Display* d, unsigned long pid) {
  for (Window w : client_list(d)) {
    if (window_pid(d, w) == pid && is_viewable(d, w)) return w;
  }
  return std::nullopt;
}

int ignore_errors(Display*, XErrorEvent*) {
  return 0;
}

// The distinct colours of a grid of samples over the window (a window that is not shown answers
// nothing).
std::optional<std::set<unsigned long>> sample_colours(Display* d, Window w) {
  XWindowAttributes a{};
  if (!XGetWindowAttributes(d, w, &a) || a.width < 2 || a.height < 2) return std::nullopt;
  XImage* image = XGetImage(d, w, 0, 0, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height),
                            AllPlanes, ZPixmap);
  if (!image) return std::nullopt;
  std::set<unsigned long> colours;
  for (int gy = 0; gy < 48; ++gy) {
    for (int gx = 0; gx < 48; ++gx)
      colours.insert(XGetPixel(image, gx * (a.width - 1) / 47, gy * (a.height - 1) / 47));
  }
  XDestroyImage(image);
  return colours;
}

// The shift that brings a visual's colour mask down to its lowest bit.
int mask_shift(unsigned long mask) {
  int shift = 0;
  while (mask && !(mask & 1)) {
    mask >>= 1;
    ++shift;
  }
  return shift;
}

// 8 bits of one channel out of a pixel, whatever the mask's width.
unsigned char channel(unsigned long pixel, unsigned long mask) {
  if (!mask) return 0;
  const unsigned long value = (pixel & mask) >> mask_shift(mask);
  const unsigned long top = mask >> mask_shift(mask);
  return static_cast<unsigned char>(value * 255 / top);
}

bool write_ppm(Display* d, Window w) {
  XWindowAttributes a{};
  if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable || a.width < 1 || a.height < 1)
    return false;
  XImage* image = XGetImage(d, w, 0, 0, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height),
                            AllPlanes, ZPixmap);
  if (!image) return false;
  std::vector<unsigned char> rgb;
  rgb.reserve(static_cast<std::size_t>(a.width) * static_cast<std::size_t>(a.height) * 3);
  for (int y = 0; y < a.height; ++y) {
    for (int x = 0; x < a.width; ++x) {
      const unsigned long pixel = XGetPixel(image, x, y);
      rgb.push_back(channel(pixel, image->red_mask));
      rgb.push_back(channel(pixel, image->green_mask));
      rgb.push_back(channel(pixel, image->blue_mask));
    }
  }
  XDestroyImage(image);
  std::printf("P6\n%d %d\n255\n", a.width, a.height);
  return std::fwrite(rgb.data(), 1, rgb.size(), stdout) == rgb.size() && std::fflush(stdout) == 0;
}

unsigned long long unix_ms() {
  return static_cast<unsigned long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                             std::chrono::system_clock::now().time_since_epoch())
                                             .count());
}

template <class F>
bool poll_until(long timeout_ms, F done) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

int usage() {
  std::fprintf(stderr,
               "usage: zt_x_peer window|gone|painted <pid> <timeout ms> | geometry|close|screenshot <window> "
               "| keys 0\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  const std::string command = argv[1];
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "zt_x_peer: no display\n");
    return 2;
  }
  XSetErrorHandler(ignore_errors);  // windows come and go while we look
  const unsigned long target = std::strtoul(argv[2], nullptr, 0);
  const long timeout = argc > 3 ? std::strtol(argv[3], nullptr, 10) : 10000;

  if (command == "window") {
    std::optional<Window> found;
    if (!poll_until(timeout, [&] { return (found = shown_window(d, target)).has_value(); })) return 1;
    std::printf("0x%lx\n", *found);
    return 0;
  }
  if (command == "gone") return poll_until(timeout, [&] { return !shown_window(d, target); }) ? 0 : 1;
  if (command == "geometry") {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(d, target, &a)) return 1;
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(d, target, DefaultRootWindow(d), 0, 0, &x, &y, &child);
    std::printf("%d %d %d %d\n", x, y, a.width, a.height);
    return 0;
  }
  if (command == "close") {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = target;
    event.xclient.message_type = XInternAtom(d, "_NET_CLOSE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = CurrentTime;
    event.xclient.data.l[1] = 2;  // a pager or a tool, not an application
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XSync(d, False);
    return 0;
  }
  if (command == "screenshot") return write_ppm(d, target) ? 0 : 1;
  if (command == "keys") {
    // The X key codes the server holds down now, on one line.
    char keys[32] = {};
    XQueryKeymap(d, keys);
    for (int code = 0; code < 256; ++code) {
      if ((static_cast<unsigned char>(keys[code / 8]) >> (code % 8)) & 1) std::printf("%d ", code);
    }
    std::printf("\n");
    return 0;
  }
  if (command == "painted") {
    // The first look at the shown window is its blank fill (unless the page was quicker); the page
    // has painted once the window shows more than one colour, or another single one.
    std::optional<unsigned long> blank;
    const bool painted = poll_until(timeout, [&] {
      auto w = shown_window(d, target);
      if (!w) return false;
      auto colours = sample_colours(d, *w);
      if (!colours || colours->empty()) return false;
      if (colours->size() > 1) return true;
      if (!blank) {
        blank = *colours->begin();
        return false;
      }
      return *colours->begin() != *blank;
    });
    if (!painted) return 1;
    std::printf("%llu\n", unix_ms());
    return 0;
  }
  return usage();
}
