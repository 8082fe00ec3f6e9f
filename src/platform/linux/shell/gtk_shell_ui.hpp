// The GTK 3 main loop on the main thread, and the hand-over of tasks to it.
#pragma once

#include <atomic>
#include <memory>
#include <string_view>
#include <thread>

#include "core/result.hpp"
#include "platform/shell/shell_ui.hpp"

using GMainLoop = struct _GMainLoop;

namespace zt::platform::linux_shell {

class GtkShellUi final : public shell::ShellUi {
 public:
  // On the thread that becomes the main thread. Opens the X display (X11 only: the input and window
  // facilities speak X11) and installs the X error handler. Fails with "shell.no_display" {display}
  // when there is no display to open: a streamer's desktop without windows, tray and hotkeys is not
  // one this program can serve.
  [[nodiscard]] static Result<std::unique_ptr<GtkShellUi>> create(std::string_view program_name);
  ~GtkShellUi() override;

  // Main thread. Runs the loop until `quit`; returns its exit code.
  int run();

  void post(shell::Task task) override;
  void post_after(std::chrono::milliseconds delay, shell::Task task) override;
  [[nodiscard]] bool on_main_thread() const override;
  void quit(int exit_code) override;

  struct Queue;

 private:
  GtkShellUi();

  std::shared_ptr<Queue> queue_;
  GMainLoop* loop_ = nullptr;
  std::thread::id main_thread_;
  std::atomic<bool> quitting_{false};
  std::atomic<int> exit_code_{0};
};

}  // namespace zt::platform::linux_shell
