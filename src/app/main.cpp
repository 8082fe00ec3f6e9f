// zav-tiller: the process from its start to its end.
//
// In order: wait for the process named by "--after" (a restart waits for the program it replaces);
// open the display; hand the arguments to a running instance and end, or become the instance; set
// up; run the loop until something asks to end it with a code; then the shut-down sequence.
#include <glib-unix.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/after_wait.hpp"
#include "app/main_window.hpp"
#include "app/setup.hpp"
#include "app/shutdown.hpp"
#include "platform/linux/shell/unix_single_instance.hpp"
#include "platform/linux/system_clock.hpp"
#include "zav/i18n/i18n.hpp"

namespace {

using namespace zt;
namespace linux_shell = platform::linux_shell;

int fatal(const std::string& text) {
  std::fprintf(stderr, "zav-tiller: %s\n", text.c_str());
  return 1;
}

std::string working_folder() {
  std::error_code error;
  auto folder = std::filesystem::current_path(error);
  return error ? std::string() : folder.string();
}

// The system asks the program to end (log-out, kill): that request carries a code, so the loop ends
// and the shut-down sequence gives back what the effects hold.
gboolean on_end_signal(gpointer data) {
  auto& app = *static_cast<app::App*>(data);
  if (app::State* state = app.live_state.load()) {
    app::begin_exit(*state);
    app::on_exit_requested(*state, 0);
  } else {
    app.ui.quit(0);  // still setting up: the loop will not even start
  }
  return G_SOURCE_CONTINUE;
}

int run(std::vector<std::string> args) {
  platform::SystemClock clock;
  app::wait_for_previous_instance(args, [&clock](std::uint32_t pid, std::chrono::milliseconds limit) {
    app::wait_for_process_exit(pid, limit, clock);
  });

  // The start-up's own failures are told in English until the language is known.
  const i18n::CatalogueTriple catalogue = app::app_catalogue();
  if (auto loaded = i18n::register_catalogues(std::span(&catalogue, 1)); !loaded)
    return fatal(loaded.error());

  auto ui = linux_shell::GtkShellUi::create("zav-tiller");
  if (!ui) return fatal(i18n::tr(ui.error()));
  app::App app(**ui);

  linux_shell::UnixSingleInstance instance;
  auto claim =
      instance.claim(platform::shell::Handover{args, working_folder()}, [&app](platform::shell::Handover) {
        // A second start: its arguments change nothing; the window comes up.
        app.ui.post([&app] {
          if (app::State* state = app.live_state.load()) app::show_main_window(*state);
        });
      });
  if (!claim) return fatal(i18n::tr(claim.error()));
  if (*claim == platform::shell::Claim::handed_over) return 0;

  const guint term = g_unix_signal_add(SIGTERM, on_end_signal, &app);
  const guint interrupt = g_unix_signal_add(SIGINT, on_end_signal, &app);
  if (auto set_up = app::setup_app(app); !set_up) return fatal(set_up.error());

  const int exit_code = (*ui)->run();
  g_source_remove(term);
  g_source_remove(interrupt);

  app::run_shutdown_sequence(*app.state);
  return exit_code;
}

}  // namespace

int main(int argc, char** argv) {
  return run(std::vector<std::string>(argv, argv + argc));
}
