// Input injection through the XTEST extension: key codes are evdev codes + 8, as the server's evdev
// keymap numbers them.
//
// What is held down is told to the input watchdog and written to the held-inputs file before each
// press and after each release, so that neither a crash nor a SIGKILL leaves a key down in the X
// server (where it would auto-repeat into the game until someone pressed it): the watchdog releases
// what is held when the program dies, and the next start releases what the file of a dead run names.
#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string>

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

 private:
  XTestInput(DisplayPtr display, std::shared_ptr<InputWatchdog> watchdog, std::string held_file)
      : display_(std::move(display)), watchdog_(std::move(watchdog)), held_{std::move(held_file)} {}
  // Before a press and after a release, under the lock.
  void note_locked(const char* what, unsigned code, bool press);

  std::mutex mutex_;
  DisplayPtr display_;
  std::shared_ptr<InputWatchdog> watchdog_;
  HeldInputs held_;
  std::set<std::uint16_t> keys_down_;
  std::set<unsigned> buttons_down_;
};

// Releases the keys (evdev codes) and buttons through XTEST; a key not down is left as it is.
void release_held(Display* display, const std::set<std::uint16_t>& keys, const std::set<unsigned>& buttons);

}  // namespace zt::platform::x11
