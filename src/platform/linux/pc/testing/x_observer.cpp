/*
 * Keeps a running record of raw key and button events for tests. The constructor selects the
 * events on the root window and then starts a thread; run() turns each event into an
 * ObservedEvent, appends it to the shared list under the mutex, wakes waiters and calls the hook.
 * Test threads read that list through events() and wait_for(), and the destructor stops the thread
 * through a pipe. The free functions at the end ask the server for its present state and use none
 * of this record.
 */
#include "platform/linux/pc/testing/x_observer.hpp"

#include <poll.h>
#include <unistd.h>

#include <stdexcept>

namespace zt::platform::x11::testing {

XObserver::XObserver() {
  auto display = open_display();
  if (!display) throw std::runtime_error("no X display for the observer");
  display_ = std::move(*display);
  Display* d = display_.get();
  int event = 0, error = 0;
  XQueryExtension(d, "XInputExtension", &xi_opcode_, &event, &error);
  int major = 2, minor = 2;
  XIQueryVersion(d, &major, &minor);
  // Raw events of the master devices: every key and button that reaches programs, focus or not.
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  for (int type : {XI_RawKeyPress, XI_RawKeyRelease, XI_RawButtonPress, XI_RawButtonRelease}) {
    // Type n is bit n % 8 of byte n / 8: type 13 sets bit 5 of byte 1.
    bits[type >> 3] |= static_cast<unsigned char>(1 << (type & 7));
  }
  XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
  XISelectEvents(d, XDefaultRootWindow(d), &mask, 1);
  // Waits until the server has handled the selection, so input made right after construction is
  // already recorded.
  XSync(d, False);
  if (pipe(wake_) != 0) throw std::runtime_error("pipe");
  // Started last, because run() reads the display, the opcode and the pipe without a lock.
  thread_ = std::thread([this] { run(); });
}

XObserver::~XObserver() {
  (void)!write(wake_[1], "x", 1);
  // The pipe ends stay open until the thread has left poll(), which watches one of them.
  thread_.join();
  close(wake_[0]);
  close(wake_[1]);
}

void XObserver::run() {
  Display* d = display_.get();
  while (true) {
    // Xlib may already have read events into its own queue; the socket would then look idle and
    // poll() would sleep on them.
    if (XPending(d) == 0) {
      pollfd fds[2] = {{XConnectionNumber(d), POLLIN, 0}, {wake_[0], POLLIN, 0}};
      poll(fds, 2, -1);
      if (fds[1].revents != 0) return;
    }
    while (XPending(d) > 0) {
      XEvent event;
      XNextEvent(d, &event);
      const auto received = std::chrono::steady_clock::now();
      XGenericEventCookie* cookie = &event.xcookie;
      if (cookie->type != GenericEvent || cookie->extension != xi_opcode_ || !XGetEventData(d, cookie))
        continue;
      const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
      ObservedEvent seen;
      seen.detail = static_cast<unsigned>(raw->detail);
      seen.received = received;
      seen.server_ms = raw->time;
      seen.press = cookie->evtype == XI_RawKeyPress || cookie->evtype == XI_RawButtonPress;
      seen.kind = (cookie->evtype == XI_RawKeyPress || cookie->evtype == XI_RawKeyRelease)
                      ? ObservedEvent::Kind::key
                      : ObservedEvent::Kind::button;
      XFreeEventData(d, cookie);
      std::function<void(const ObservedEvent&)> hook;
      {
        std::lock_guard guard(mutex_);
        events_.push_back(seen);
        // Copied under the lock and called after it is released, so a hook may itself call
        // events() or clear().
        hook = hook_;
      }
      changed_.notify_all();
      if (hook) hook(seen);
    }
  }
}

std::vector<ObservedEvent> XObserver::events() const {
  std::lock_guard guard(mutex_);
  return events_;
}

void XObserver::clear() {
  std::lock_guard guard(mutex_);
  events_.clear();
}

bool XObserver::wait_for(const std::function<bool(const ObservedEvent&)>& match,
                         std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // The whole list is searched on each wake-up, so an event recorded before the call also matches;
  // clear() first to wait for a new one. The predicate runs with the mutex held and must not call
  // back into the observer.
  return changed_.wait_for(lock, limit, [&] {
    for (const auto& e : events_) {
      if (match(e)) return true;
    }
    return false;
  });
}

void XObserver::on_event(std::function<void(const ObservedEvent&)> hook) {
  std::lock_guard guard(mutex_);
  hook_ = std::move(hook);
}

std::vector<unsigned> keys_down(Display* display) {
  char map[32] = {};
  XQueryKeymap(display, map);
  std::vector<unsigned> down;
  for (unsigned code = 0; code < 256; ++code) {
    // Key code 38 is bit 6 of byte 4.
    if ((static_cast<unsigned char>(map[code / 8]) >> (code % 8)) & 1u) down.push_back(code);
  }
  return down;
}

unsigned buttons_down_mask(Display* display) {
  Window root = None, child = None;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned mask = 0;
  XQueryPointer(display, XDefaultRootWindow(display), &root, &child, &rx, &ry, &wx, &wy, &mask);
  // The server's mask also carries modifiers such as Shift, which are dropped here.
  return mask & (Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask);
}

std::vector<std::string> floating_devices(Display* display) {
  std::vector<std::string> out;
  int count = 0;
  XIDeviceInfo* info = XIQueryDevice(display, XIAllDevices, &count);
  for (int i = 0; i < count; ++i) {
    if (info[i].use == XIFloatingSlave) out.emplace_back(info[i].name);
  }
  XIFreeDeviceInfo(info);
  return out;
}

}  // namespace zt::platform::x11::testing
