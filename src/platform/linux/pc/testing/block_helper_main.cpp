// zt_block_helper WATCHDOG STATE_FILE [HELD_FILE]: floats the physical keyboards and pointers as a
// block does and prints "floated"; given HELD_FILE, instead holds KEY_A and the middle button down
// as a hold step does and prints "held". Then waits to be killed, so that a test can see what is
// left after a SIGKILL. WATCHDOG may be "" (none).
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "platform/linux/pc/xi_blocker.hpp"
#include "platform/linux/pc/xtest_input.hpp"

int main(int argc, char** argv) {
  namespace x11 = zt::platform::x11;
  if (argc < 3) return 2;
  // Both live until the kill.
  std::unique_ptr<x11::XTestInput> input;
  std::unique_ptr<x11::XiBlocker> blocker;
  if (argc > 3) {
    auto made = x11::XTestInput::create(std::make_shared<x11::InputWatchdog>(argv[1]), argv[3]);
    if (!made) return 1;
    input = std::move(*made);
    input->key(30, true);
    input->button(2, true);
    std::printf("held\n");
  } else {
    auto made = x11::XiBlocker::create(argv[1], argv[2]);
    if (!made) return 1;
    blocker = std::move(*made);
    (void)blocker->set_floating(zt::platform::DeviceClass::keyboard, true);
    (void)blocker->set_floating(zt::platform::DeviceClass::pointer, true);
    std::printf("floated\n");
  }
  std::fflush(stdout);
  while (true) pause();
}
