// Input blocking through XInput2: physical slave devices are floated (detached from their master)
// while a block is ahead, and their raw events are read so that releases and allowed keys can be
// sent on through XTEST.
//
// A process that dies with devices floated would leave the streamer without a keyboard. Two things
// stand against that: the input watchdog (input_watchdog.hpp) attaches them again when our end of
// its pipe closes (however we died); and the list of floated devices is kept in the runtime folder,
// so that the next start attaches whatever a crash left floating.
#pragma once

#include <sys/types.h>

#include <map>
#include <memory>
#include <string>

#include "platform/linux/pc/input_watchdog.hpp"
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
  // The same, telling a watchdog shared with the key injector.
  [[nodiscard]] static Result<std::unique_ptr<XiBlocker>> create(std::shared_ptr<InputWatchdog> watchdog,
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

  XiBlocker(DisplayPtr display, int xi_opcode, std::shared_ptr<InputWatchdog> watchdog,
            std::string state_file);
  void restore_left_floating();
  void select_raw_events();
  void write_state_file();

  DisplayPtr display_;
  int xi_opcode_;
  std::shared_ptr<InputWatchdog> watchdog_;
  std::string state_file_;
  std::map<int, Floated> floated_;
  bool class_floating_[2] = {false, false};
  double motion_rest_x_ = 0;
  double motion_rest_y_ = 0;
};

// Attaches `device` to `master` when it is floating (for the watchdog's clean-up).
void attach_if_floating(Display* display, int device, int master);

}  // namespace zt::platform::x11
