// zav-tiller: the process from its start to its end.
//
// In order: wait for the process named by "--after" (a restart waits for the program it replaces);
// open the display; hand the arguments to a running instance and end, or become the instance; set
// up; run the loop until something asks to end it with a code; then the shut-down sequence.
#include <fcntl.h>
#include <glib-unix.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/after_wait.hpp"
#include "app/main_window.hpp"
#include "app/setup.hpp"
#include "app/shutdown.hpp"
#include "core/start_thread.hpp"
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
// and the shut-down sequence gives back what the effects hold. On the loop's thread.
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

// The pipe from the signal handler to the watcher below; set once, before the handler is installed,
// and never closed: a signal that comes while the process ends still has somewhere to write.
int signal_pipe[2] = {-1, -1};

void on_system_signal(int) {
  const int saved = errno;
  const char byte = 's';
  (void)!::write(signal_pipe[1], &byte, 1);
  errno = saved;
}

// SIGTERM and SIGINT, heard wherever the program stands: in set-up (a wait for another program's
// keyring lock included) as in the run loop. The handler only writes a byte; a small thread of ours
// reads it and calls `on_signal` at once, which raises the end's stop and leaves the loop's part (its
// end with code 0) to the loop. The handler stays for the life of the process: a second signal while
// the program ends changes nothing.
class EndSignals {
 public:
  explicit EndSignals(std::function<void()> on_signal) : on_signal_(std::move(on_signal)) {}
  ~EndSignals() {
    if (!watcher_.joinable()) return;
    const char byte = 'q';
    (void)!::write(signal_pipe[1], &byte, 1);
    watcher_.join();
  }
  EndSignals(const EndSignals&) = delete;
  EndSignals& operator=(const EndSignals&) = delete;

  // False (the reason on the error output) when the pipe or the thread cannot be made.
  bool start() {
    if (signal_pipe[0] < 0 && ::pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
      std::fprintf(stderr, "zav-tiller: no pipe for the system's signals: %s\n", std::strerror(errno));
      return false;
    }
    auto started = start_thread("end-signals", [this] { watch(); });
    if (!started) {
      std::fprintf(stderr, "zav-tiller: no thread for the system's signals: %s\n", started.error().c_str());
      return false;
    }
    watcher_ = std::move(*started);
    struct sigaction action {};
    action.sa_handler = on_system_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    return true;
  }

 private:
  void watch() {
    for (;;) {
      pollfd ready{signal_pipe[0], POLLIN, 0};
      if (::poll(&ready, 1, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      char bytes[16];
      const ssize_t got = ::read(signal_pipe[0], bytes, sizeof bytes);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got <= 0) return;
      bool signalled = false;
      bool quit = false;
      for (ssize_t i = 0; i < got; ++i) (bytes[i] == 'q' ? quit : signalled) = true;
      if (signalled) on_signal_();
      if (quit) return;
    }
  }

  std::function<void()> on_signal_;
  std::thread watcher_;
};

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

  // Declared after the App, so that its watcher is joined before the App goes.
  EndSignals signals([&app] {
    // The stop first: a wait of set-up's (another program's keyring lock) ends now, not once the
    // loop runs. The State is published only once what begin_exit reaches (its clock, its stop, the
    // intake's hook) is in place; before it, the stop alone, and the loop's handler begins the end.
    if (app::State* state = app.live_state.load()) {
      app::begin_exit(*state);
    } else {
      app.end.request_stop();
    }
    app.ui.post([&app] { on_end_signal(&app); });
  });
  // Without the watcher the loop alone hears the signals, once it runs.
  guint term = 0;
  guint interrupt = 0;
  if (!signals.start()) {
    term = g_unix_signal_add(SIGTERM, on_end_signal, &app);
    interrupt = g_unix_signal_add(SIGINT, on_end_signal, &app);
  }
  if (auto set_up = app::setup_app(app); !set_up) return fatal(set_up.error());

  const int exit_code = (*ui)->run();
  if (term != 0) g_source_remove(term);
  if (interrupt != 0) g_source_remove(interrupt);

  app::run_shutdown_sequence(*app.state);
  return exit_code;
}

}  // namespace

int main(int argc, char** argv) {
  return run(std::vector<std::string>(argv, argv + argc));
}
