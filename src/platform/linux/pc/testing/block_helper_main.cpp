// zt_block_helper WATCHDOG STATE_FILE: floats the physical keyboards and pointers as a block does,
// prints "floated" and waits to be killed, so that a test can see what is left after a SIGKILL.
#include <unistd.h>

#include <cstdio>

#include "platform/linux/pc/xi_blocker.hpp"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  auto blocker = zt::platform::x11::XiBlocker::create(argv[1], argv[2]);
  if (!blocker) return 1;
  (void)(*blocker)->set_floating(zt::platform::DeviceClass::keyboard, true);
  (void)(*blocker)->set_floating(zt::platform::DeviceClass::pointer, true);
  std::printf("floated\n");
  std::fflush(stdout);
  while (true) pause();
}
