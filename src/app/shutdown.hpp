// The end of the process: the one shut-down sequence, and which requests to end the run loop go
// through.
//
// The run loop ends only when something asks with an exit code: the tray's "quit", the main window's
// destruction with `close_to_tray` off, or the system (SIGTERM, SIGINT). The desktop never asks to
// end the program because its last window went, and a request without a code is refused, so a
// window closed into the tray leaves the program running with its tray icon and hotkeys.
//
// Nothing is saved here: the settings are written on every change, and the main window's remembered
// place lives in memory only.
#pragma once

#include <optional>

#include "app/state.hpp"

namespace zt::app {

// Main thread. Stops every effect, clears the speech queue, ends the song requests and, unless an
// update is being installed, pauses the program's channel-points rewards (waiting at most 4 s).
// Runs once per process: later calls return at once.
void run_shutdown_sequence(State& state);

// Any thread. A request to end the run loop: with a code it ends the loop with that code (true);
// without one it is refused (false) and the program goes on.
bool on_exit_requested(State& state, std::optional<int> exit_code);

}  // namespace zt::app
