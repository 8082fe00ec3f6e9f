// zav-tiller-input-watchdog: started by the program with its first input block; gives the streamer
// the keyboard and mouse back if the program dies while they are blocked.
#include <csignal>

#include "platform/linux/pc/xi_blocker.hpp"

int main() {
  // A Ctrl+C in the terminal, or the session ending, must not stop the clean-up half-way.
  std::signal(SIGINT, SIG_IGN);
  std::signal(SIGHUP, SIG_IGN);
  return zt::platform::x11::run_input_watchdog(0);
}
