// Input blocking through XInput2: physical slave devices are floated (detached from their master)
// while a block is ahead, and their raw events are read so that releases and allowed keys can be
// sent on through XTEST.
//
// A process that dies with devices floated would leave the streamer without a keyboard. Two things
// stand against that: a small watchdog process, started with the first block, attaches them again
// when our end of its pipe closes (however we died); and the list of floated devices is kept in the
// runtime folder, so that the next start attaches whatever a crash left floating.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>

#include "platform/linux/pc/x_connection.hpp"
#include "platform/pc/input_block.hpp"

namespace zt::platform::x11 {

class XiBlocker final : public InputBlocker {
 public:
  // `watchdog` is the path of the watchdog program; `state_file` where the floated devices are
  // listed. Attaches the devices a previous run left floating. Fails with "platform.no_display" or
  // "platform.no_xinput2".
  [[nodiscard]] static Result<std::unique_ptr<XiBlocker>> create(std::string watchdog,
                                                                 std::string state_file);
  // "$XDG_RUNTIME_DIR/zav-tiller/floated-devices" (a per-user folder in /tmp when that is unset).
  [[nodiscard]] static std::string default_state_file();
  ~XiBlocker() override;

  Status set_floating(DeviceClass device_class, bool floating) override;
  std::vector<PhysicalEvent> poll_events(std::chrono::milliseconds timeout) override;
  void forward(const PhysicalEvent& event) override;

 private:
  struct Floated {
    int master = 0;
    DeviceClass device_class = DeviceClass::keyboard;
    std::string name;
  };

  XiBlocker(DisplayPtr display, int xi_opcode, std::string watchdog, std::string state_file);
  void restore_left_floating();
  void select_raw_events();
  void write_state_file();
  void tell_watchdog(const std::string& line);
  void start_watchdog();

  DisplayPtr display_;
  int xi_opcode_;
  std::string watchdog_path_;
  std::string state_file_;
  std::map<int, Floated> floated_;
  pid_t watchdog_pid_ = -1;
  int watchdog_fd_ = -1;
  bool class_floating_[2] = {false, false};
  double motion_rest_x_ = 0;
  double motion_rest_y_ = 0;
};

// The watchdog's whole life: read "float <id> <master>" and "attach <id>" lines from `input` until it
// closes, then attach every device still floated. Returns the process exit code.
int run_input_watchdog(int input);

}  // namespace zt::platform::x11
