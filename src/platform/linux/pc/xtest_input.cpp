/*
 * Injects keys, buttons and pointer motion through XTEST and keeps a record of what is held down,
 * so that it can be released if the process dies. key() and button() update the sets of held
 * inputs through note_locked(), which tells the watchdog and decides when the file must be
 * rewritten. A new press is recorded at once, while releases are left to a writer thread that
 * waits for a quiet moment. One mutex guards the sets, the deadline and the sending.
 */
#include "platform/linux/pc/xtest_input.hpp"

#include <pthread.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace zt::platform::x11 {
namespace {

// How long after the last release the file is made to name only what is down.
constexpr auto kReleaseSettle = std::chrono::seconds(1);

}  // namespace

Result<std::unique_ptr<XTestInput>> XTestInput::create(std::shared_ptr<InputWatchdog> watchdog,
                                                       std::string held_file) {
  auto display = ZT_TRY(open_display());
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(display.get(), &event_base, &error_base, &major, &minor)) {
    return fail("platform.no_xtest");
  }
  // Injected events must not wait behind another client's grab of the server.
  XTestGrabControl(display.get(), True);
  std::unique_ptr<XTestInput> input(
      new XTestInput(std::move(display), std::move(watchdog), std::move(held_file)));
  // A run that died holding keys, with no watchdog to see it.
  std::set<std::uint16_t> keys;
  std::set<unsigned> buttons;
  // Done before the writer thread exists and before the object is handed out, so no lock is
  // needed.
  input->held_.take(keys, buttons);
  release_held(input->display_.get(), keys, buttons);
  if (!input->held_.file.empty()) {
    try {
      // The raw pointer stays valid for the thread because the destructor joins it.
      input->writer_ = std::thread([raw = input.get()] { raw->write_releases(); });
    } catch (const std::system_error&) {
      // Without it each release is written at once, as a press is.
    }
  }
  return input;
}

std::string XTestInput::default_held_file() {
  const std::string folder = private_state_folder();
  return folder.empty() ? std::string() : folder + "/held-inputs";
}

// The caller holds the mutex. The first letter of the word chooses between the key and button
// sets.
void XTestInput::note_locked(const char* what, unsigned code, bool press) {
  const bool is_key = what[0] == 'k';
  const bool changed = is_key ? (press ? keys_down_.insert(static_cast<std::uint16_t>(code)).second
                                       : keys_down_.erase(static_cast<std::uint16_t>(code)) > 0)
                              : (press ? buttons_down_.insert(code).second : buttons_down_.erase(code) > 0);
  // A repeated press, or the release of something not held, changes no set and so causes no
  // message and no write.
  if (!changed) return;
  if (watchdog_)
    watchdog_->tell(std::string(press ? "press " : "release ") + what + " " + std::to_string(code));
  if (press) {
    const bool named =
        is_key ? keys_recorded_.contains(static_cast<std::uint16_t>(code)) : buttons_recorded_.contains(code);
    // A key tapped again before the file has settled is still named in it, so quick typing on the
    // same key costs one write and not one per press.
    if (!named) record_locked();
  } else if (writer_.joinable()) {
    // Each release moves the deadline: releases at 0 s and 0.6 s lead to one write at about 1.6 s.
    settle_at_ = std::chrono::steady_clock::now() + kReleaseSettle;
    released_.notify_one();
  } else {
    record_locked();
  }
}

void XTestInput::record_locked() {
  // Skips the write when the file already names exactly what is down, as when a key was released
  // and pressed again within the delay.
  if (keys_recorded_ == keys_down_ && buttons_recorded_ == buttons_down_) return;
  held_.write(keys_down_, buttons_down_);
  keys_recorded_ = keys_down_;
  buttons_recorded_ = buttons_down_;
}

void XTestInput::write_releases() {
  pthread_setname_np(pthread_self(), "held-record");
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (!settle_at_) {
      // Waiting lets go of the mutex, so input goes on meanwhile. Each wake-up, even a spurious
      // one, goes back through the tests above, which also picks up a deadline that has moved.
      released_.wait(lock);
    } else if (std::chrono::steady_clock::now() < *settle_at_) {
      released_.wait_until(lock, *settle_at_);
    } else {
      settle_at_.reset();
      record_locked();
    }
  }
  // Stopping cuts the delay short, so releases still waiting for it are written here.
  record_locked();
}

XTestInput::~XTestInput() {
  {
    std::lock_guard guard(mutex_);
    // Set under the mutex, so the writer cannot miss the notice between testing the flag and going
    // to sleep.
    stopping_ = true;
  }
  released_.notify_one();
  if (writer_.joinable()) writer_.join();
}

void XTestInput::key(std::uint16_t evdev_code, bool press) {
  if (evdev_code == 0) return;
  std::lock_guard guard(mutex_);
  // A press is noted before it is sent and a release after it. A death in between may then list a
  // key that is up, but does not leave a held key unlisted.
  if (press) note_locked("key", evdev_code, true);
  XTestFakeKeyEvent(display_.get(), evdev_code + 8u, press ? True : False, CurrentTime);
  XFlush(display_.get());
  if (!press) note_locked("key", evdev_code, false);
}

void XTestInput::button(unsigned x_button, bool press) {
  std::lock_guard guard(mutex_);
  if (press) note_locked("button", x_button, true);
  XTestFakeButtonEvent(display_.get(), x_button, press ? True : False, CurrentTime);
  XFlush(display_.get());
  if (!press) note_locked("button", x_button, false);
}

void XTestInput::move_relative(int dx, int dy) {
  // Motion changes no record, but it shares the connection with key() and button().
  std::lock_guard guard(mutex_);
  XTestFakeRelativeMotionEvent(display_.get(), dx, dy, CurrentTime);
  XFlush(display_.get());
}

void release_held(Display* display, const std::set<std::uint16_t>& keys, const std::set<unsigned>& buttons) {
  if (keys.empty() && buttons.empty()) return;
  // Sends releases only and touches no record, so it works on any connection, given just the sets.
  for (auto key : keys) XTestFakeKeyEvent(display, key + 8u, False, CurrentTime);
  for (auto button : buttons) XTestFakeButtonEvent(display, button, False, CurrentTime);
  XFlush(display);
}

}  // namespace zt::platform::x11
