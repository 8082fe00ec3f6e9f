// Input injection through the XTEST extension: key codes are evdev codes + 8, as the server's evdev
// keymap numbers them.
//
// What is held down is told to the input watchdog before each press and after each release, and the
// held-inputs file names every key and button down before it goes down, so that neither a crash nor
// a SIGKILL leaves a key down in the X server (where it would auto-repeat into the game until
// someone pressed it): the watchdog releases what is held when the program dies, and the next start
// releases what the file of a dead run names. A release is written to the file only a second after
// the last one, on a thread of its own: a key pressed again meanwhile is still named and costs no
// write, and no press waits behind a release's write (on a loaded machine a file written in a
// disk-backed folder can take tens of milliseconds). A file that names a key no longer down costs
// nothing: releasing a key that is up leaves it as it is.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "platform/linux/pc/input_watchdog.hpp"
#include "platform/linux/pc/x_connection.hpp"
#include "platform/pc/input.hpp"

namespace zt::platform::x11 {

class XTestInput final : public InputInjector {
 public:
  // Releases what the held-inputs file of an earlier run names. `watchdog` may be null and
  // `held_file` "" (nothing is then told or kept). Fails with "platform.no_display" or
  // "platform.no_xtest".
  [[nodiscard]] static Result<std::unique_ptr<XTestInput>> create(
      std::shared_ptr<InputWatchdog> watchdog = {}, std::string held_file = {});
  // "$XDG_RUNTIME_DIR/zav-tiller/held-inputs" (a per-user folder in /tmp when that is unset).
  [[nodiscard]] static std::string default_held_file();

  void key(std::uint16_t evdev_code, bool press) override;
  void button(unsigned x_button, bool press) override;
  void move_relative(int dx, int dy) override;

  ~XTestInput() override;
  XTestInput(const XTestInput&) = delete;
  XTestInput& operator=(const XTestInput&) = delete;

 private:
  XTestInput(DisplayPtr display, std::shared_ptr<InputWatchdog> watchdog, std::string held_file)
      : display_(std::move(display)), watchdog_(std::move(watchdog)), held_{std::move(held_file)} {}
  // Before a press and after a release, under the lock.
  void note_locked(const char* what, unsigned code, bool press);
  // Under the lock: the file made to name what is down now, unless it does already.
  void record_locked();
  // The writer of releases: a second after the last one, what is down; at the end, once more.
  void write_releases();

  std::mutex mutex_;
  DisplayPtr display_;
  std::shared_ptr<InputWatchdog> watchdog_;
  HeldInputs held_;
  std::set<std::uint16_t> keys_down_;
  std::set<unsigned> buttons_down_;
  std::set<std::uint16_t> keys_recorded_;  // what the file names (at least what is down)
  std::set<unsigned> buttons_recorded_;
  std::optional<std::chrono::steady_clock::time_point> settle_at_;  // when releases are written
  bool stopping_ = false;
  std::condition_variable released_;
  std::thread writer_;  // last: joined before what it uses goes
};

// Releases the keys (evdev codes) and buttons through XTEST; a key not down is left as it is.
void release_held(Display* display, const std::set<std::uint16_t>& keys, const std::set<unsigned>& buttons);

}  // namespace zt::platform::x11
