// zav-tiller-input-watchdog: started by the program with its first key press or input block; gives
// the streamer the keys and the keyboard and mouse back if the program dies holding or blocking them.
#include <csignal>

#include "platform/linux/pc/input_watchdog.hpp"

int main() {
  // A Ctrl+C in the terminal, or the session ending, must not stop the clean-up half-way.
  std::signal(SIGINT, SIG_IGN);
  std::signal(SIGHUP, SIG_IGN);
  return zt::platform::x11::run_input_watchdog(0);
}
