// The desktop's main loop, seen from the rest of the program.
//
// GTK owns the main thread. Everything that touches a window, the tray or a web view runs there;
// other threads hand work over with `post`. A task never runs inside the call that posts it (not
// even when posted from the main thread), and tasks run in the order they were posted.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <utility>

namespace zt::platform::shell {

using Task = std::function<void()>;

class ShellUi {
 public:
  virtual ~ShellUi() = default;

  // Any thread. Runs `task` on the main thread soon. Tasks posted after the loop has ended are
  // dropped (destroyed without running), so a task must not be the only owner of a duty.
  virtual void post(Task task) = 0;
  // Any thread. Runs `task` on the main thread once `delay` has passed.
  virtual void post_after(std::chrono::milliseconds delay, Task task) = 0;
  // Any thread.
  [[nodiscard]] virtual bool on_main_thread() const = 0;
  // Any thread. Ends the run loop; the program's run returns `exit_code`. The first request wins.
  virtual void quit(int exit_code) = 0;
};

// Posts `fn(target)` and runs it only when `target` is still alive by then: the usual way to reach
// an object that may be gone once the main thread gets to the task.
template <typename T, typename F>
void post_to(ShellUi& ui, std::weak_ptr<T> target, F fn) {
  ui.post([target = std::move(target), fn = std::move(fn)]() mutable {
    if (auto alive = target.lock()) fn(*alive);
  });
}

}  // namespace zt::platform::shell
