// zav-tiller: the process from its start to its end.
//
// In order: wait for the process named by "--after" (a restart waits for the program it replaces);
// open the display; hand the arguments to a running instance and end, or become the instance; set
// up; run the loop until something asks to end it with a code; then the shut-down sequence.
#include <fcntl.h>
#include <glib-unix.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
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
#include "core/late_threads.hpp"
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
// When the first SIGTERM or SIGINT came, on the monotonic clock (the program's clock) in
// nanoseconds; 0 until then. The end's deadline counts from here, not from when it was heard.
std::atomic<std::int64_t> first_signal_ns{0};
static_assert(std::atomic<std::int64_t>::is_always_lock_free, "read and written in a signal handler");

void on_system_signal(int) {
  const int saved = errno;
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  std::int64_t unset = 0;
  (void)first_signal_ns.compare_exchange_strong(
      unset, std::max<std::int64_t>(std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec, 1));
  const char byte = 's';
  (void)!::write(signal_pipe[1], &byte, 1);
  errno = saved;
}

sigset_t end_signal_set() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

// The handler in place, then the signals let through; main blocked them on its first line, so one
// that came before is taken now (and its time is when it is taken). Without a pipe the loop's own
// handlers take over once it runs (see run).
bool install_end_signals() {
  bool installed = false;
  if (::pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) == 0) {
    struct sigaction action {};
    action.sa_handler = on_system_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    installed = ::sigaction(SIGTERM, &action, nullptr) == 0 && ::sigaction(SIGINT, &action, nullptr) == 0;
  } else {
    std::fprintf(stderr, "zav-tiller: no pipe for the system's signals: %s\n", std::strerror(errno));
  }
  const sigset_t set = end_signal_set();
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  return installed;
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

  // False (the reason on the error output) when the handler is not in place (install_end_signals)
  // or the thread cannot be made. A signal that came before is in the pipe and heard at once.
  bool start(bool installed) {
    if (!installed) return false;
    auto started = start_thread("end-signals", [this] { watch(); });
    if (!started) {
      std::fprintf(stderr, "zav-tiller: no thread for the system's signals: %s\n", started.error().c_str());
      return false;
    }
    watcher_ = std::move(*started);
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
  const bool signals_installed = install_end_signals();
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
    // loop runs, and set-up starts nothing more. The State is published only once what begin_exit
    // reaches (its clock, its stop, the intake's hook) is in place; before it, the signal's time and
    // the stop, and set-up begins the end from that time as it publishes the State. Looked at again
    // after the stop, so that one of the two begins it whichever comes first.
    app.end_asked_ns.store(first_signal_ns.load());
    if (app::State* state = app.live_state.load()) {
      app::begin_exit(*state, app.end_asked_ns.load());
    } else {
      app.end.request_stop();
      if (app::State* published = app.live_state.load()) app::begin_exit(*published, app.end_asked_ns.load());
    }
    app.ui.post([&app] { on_end_signal(&app); });
  });
  // Without the watcher the loop alone hears the signals, once it runs.
  guint term = 0;
  guint interrupt = 0;
  if (!signals.start(signals_installed)) {
    term = g_unix_signal_add(SIGTERM, on_end_signal, &app);
    interrupt = g_unix_signal_add(SIGINT, on_end_signal, &app);
  }
  if (auto set_up = app::setup_app(app); !set_up) return fatal(set_up.error());

  // Asked to end during set-up: the loop never runs, and the end begins at once.
  const int exit_code = app.end.stop_requested() ? 0 : (*ui)->run();
  if (term != 0) g_source_remove(term);
  if (interrupt != 0) g_source_remove(interrupt);

  if (app.state) app::run_shutdown_sequence(*app.state);
  return exit_code;
}

}  // namespace

int main(int argc, char** argv) {
  // Until their handler is in place (the first thing run does), SIGTERM and SIGINT wait: none ends
  // the process by its default action. Every thread started meanwhile keeps them blocked.
  const sigset_t end_signals = end_signal_set();
  ::pthread_sigmask(SIG_BLOCK, &end_signals, nullptr);
  const int code = run(std::vector<std::string>(argv, argv + argc));
  // What outlived its owner and has finished by now is joined; a monitor still not answering is
  // ended with the process.
  (void)zt::late_threads().join_finished();
  return code;
}
