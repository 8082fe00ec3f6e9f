/*
 * Opens X connections under one process-wide error handler and wraps the Xlib calls the other
 * facilities share. The handler only counts errors for a connection that has an entry in the trap
 * map; ErrorTrap adds that entry, reads the count after a round trip and removes it again. The two
 * property readers go through read_property(), which owns the returned buffer, and differ in the
 * item format they accept.
 */
#include "platform/linux/pc/x_connection.hpp"

#include <atomic>
#include <mutex>
#include <unordered_map>

#include "core/utf8.hpp"

namespace zt::platform::x11 {
namespace {

// Errors counted per connection while a trap is set on it.
std::mutex trap_mutex;
// Filled in by install_handler_once(), so a trap needs a connection that came from open_display().
std::unordered_map<Display*, int>* traps = nullptr;

int on_x_error(Display* display, XErrorEvent*) {
  std::lock_guard guard(trap_mutex);
  if (traps != nullptr) {
    auto it = traps->find(display);
    // Errors on a connection without a trap are dropped here.
    if (it != traps->end()) ++it->second;
  }
  return 0;
}

void install_handler_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    {
      std::lock_guard guard(trap_mutex);
      traps = new std::unordered_map<Display*, int>();  // lives for the process, as the handler does
    }
    XSetErrorHandler(on_x_error);
  });
}

}  // namespace

Result<DisplayPtr> open_display() {
  install_handler_once();
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return fail("platform.no_display");
  return DisplayPtr(display);
}

ErrorTrap::ErrorTrap(Display* display) : display_(display) {
  // Errors of requests sent earlier arrive during this round trip, before the entry exists, and so
  // are not blamed on the trapped ones. Keep one trap at a time per connection: a second would
  // reset the count and later erase the entry.
  XSync(display_, False);
  std::lock_guard guard(trap_mutex);
  (*traps)[display_] = 0;
}

ErrorTrap::~ErrorTrap() {
  std::lock_guard guard(trap_mutex);
  traps->erase(display_);
}

bool ErrorTrap::failed() {
  // Errors arrive asynchronously, so the count means something only after this round trip. The
  // lock comes after it because on_x_error() takes the same mutex while XSync() runs.
  XSync(display_, False);
  std::lock_guard guard(trap_mutex);
  return (*traps)[display_] > 0;
}

Atom atom(Display* display, const char* name) {
  return XInternAtom(display, name, False);
}

namespace {

// One window property as the server holds it; the data is freed with the record.
struct Property {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  std::unique_ptr<unsigned char, int (*)(void*)> data{nullptr, XFree};
};

std::optional<Property> read_property(Display* display, Window window, const char* name) {
  Property property;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  // The length is in units of four bytes: 1 << 16 of them reads at most 256 KiB.
  if (XGetWindowProperty(display, window, atom(display, name), 0, 1 << 16, False, AnyPropertyType,
                         &property.type, &property.format, &property.count, &after, &data) != Success) {
    return std::nullopt;
  }
  property.data.reset(data);
  // An absent property is still reported as Success, with type None. The buffer already has its
  // owner here, so this return frees it too.
  if (property.type == None || data == nullptr) return std::nullopt;
  return property;
}

}  // namespace

std::optional<std::vector<unsigned long>> long_property(Display* display, Window window, const char* name) {
  auto property = read_property(display, window, name);
  if (!property || property->format != 32) return std::nullopt;
  // Xlib hands 32-bit items to the client as longs.
  const auto* items = reinterpret_cast<const unsigned long*>(property->data.get());
  // The count is in items, not bytes, which suits the step of the long pointer.
  return std::vector<unsigned long>(items, items + property->count);
}

std::optional<std::string> text_property(Display* display, Window window, const char* name) {
  auto property = read_property(display, window, name);
  if (!property || property->format != 8) return std::nullopt;
  std::string_view bytes(reinterpret_cast<const char*>(property->data.get()), property->count);
  if (property->type == atom(display, "UTF8_STRING")) return utf8_lossy(bytes);
  std::string out;  // STRING is Latin-1
  // A Latin-1 byte equals its Unicode code point: 0xE9 goes in as U+00E9.
  for (unsigned char c : bytes) append_utf8(out, c);
  return out;
}

void send_root_message(Display* display, Window window, const char* type, long l0, long l1, long l2, long l3,
                       long l4) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = atom(display, type);
  event.xclient.format = 32;
  event.xclient.data.l[0] = l0;
  event.xclient.data.l[1] = l1;
  event.xclient.data.l[2] = l2;
  event.xclient.data.l[3] = l3;
  event.xclient.data.l[4] = l4;
  // With these two masks the event reaches the client that manages the root window's children,
  // which is the window manager.
  XSendEvent(display, XDefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask,
             &event);
  XFlush(display);
}

}  // namespace zt::platform::x11
