// The real PC facilities on the X display, owned together for the life of the process.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "platform/linux/pc/ddc_monitors.hpp"
#include "platform/linux/pc/ewmh_windows.hpp"
#include "platform/linux/pc/gio_shell.hpp"
#include "platform/linux/pc/posix_processes.hpp"
#include "platform/linux/pc/x_pointer_speed.hpp"
#include "platform/linux/pc/xi_blocker.hpp"
#include "platform/linux/pc/xtest_input.hpp"
#include "platform/pc/pc.hpp"

namespace zt::platform::x11 {

class LinuxPc {
 public:
  // `watchdog` is the input watchdog program, `state_file` the list of floated devices, `held_file`
  // the list of keys and buttons held down. Opens the display connections (one per facility, as
  // each is used from its own thread), releases what a previous run left held and attaches what it
  // left floating. Fails with "platform.no_display". A server without XTEST or XInput2 still gives
  // the bundle, with inert input and blocking, and `missing` names what is missing.
  [[nodiscard]] static Result<std::unique_ptr<LinuxPc>> create(std::string watchdog, std::string state_file,
                                                               std::string held_file);

  // "platform.no_xtest" or "platform.no_xinput2" when input cannot be sent or blocked; none else.
  [[nodiscard]] const std::optional<Fail>& missing() const { return missing_; }

  LinuxPc(const LinuxPc&) = delete;
  LinuxPc& operator=(const LinuxPc&) = delete;

  [[nodiscard]] Pc bundle() {
    return Pc{*input_, *blocker_, *windows_, processes_, monitors_, *pointer_speed_, shell_};
  }

 private:
  LinuxPc() = default;

  std::optional<Fail> missing_;
  std::unique_ptr<InputInjector> input_;
  std::unique_ptr<InputBlocker> blocker_;
  std::unique_ptr<EwmhWindows> windows_;
  linux_proc::PosixProcesses processes_;
  linux_ddc::DdcMonitors monitors_;
  std::unique_ptr<XPointerSpeed> pointer_speed_;
  linux_gio::GioShell shell_;
};

// The input watchdog installed beside the running program ("" when the program's own path is
// unknown: blocks then go without one).
[[nodiscard]] std::string watchdog_beside_program();

}  // namespace zt::platform::x11
