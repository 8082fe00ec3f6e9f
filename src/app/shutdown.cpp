#include "app/shutdown.hpp"

namespace zt::app {

void run_shutdown_sequence(State& state) {
  if (state.shutdown_once.exchange(true)) return;
  // Counted from the request to end when one came first (the tray's Quit, the system's signal):
  // the refunds the music's end starts and the rewards' pause share the Twitch part of that time;
  // whatever Twitch has not answered by then is given up, so a Twitch that hangs cannot hold the exit.
  begin_exit(state);
  const SubsystemHooks& hooks = state.hooks;
  call_hook(hooks.stop_all_effects);
  call_hook(hooks.tts_queue_clear);
  call_hook(hooks.music_app_closed);
  // An update's installer is about to replace the program; the rewards stay as they are for the new
  // one, and the installer must not wait on Twitch.
  const bool installing = hooks.update_installing && hooks.update_installing();
  if (!installing) call_hook(hooks.pause_owned_rewards);
}

bool on_exit_requested(State& state, std::optional<int> exit_code) {
  if (!exit_code) return false;
  state.desktop.ui.quit(*exit_code);
  return true;
}

}  // namespace zt::app
