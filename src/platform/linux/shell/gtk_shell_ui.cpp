#include "platform/linux/shell/gtk_shell_ui.hpp"

#include <gtk/gtk.h>

#include <cstdlib>
#include <deque>
#include <mutex>
#include <set>
#include <string>

#include "platform/linux/shell/x_errors.hpp"

namespace zt::platform::linux_shell {

// Our own queue rather than one GLib source per task: tasks run in the order they were posted from
// whatever thread (g_main_context_invoke would run a task posted on the main thread inside the
// poster, ahead of older ones), and tasks still queued when the shell goes can be dropped.
struct GtkShellUi::Queue {
  std::mutex mutex;
  std::deque<shell::Task> tasks;
  guint idle_source = 0;
  std::set<guint> timers;
  bool stopped = false;
};

namespace {

struct TimerBox {
  std::weak_ptr<GtkShellUi::Queue> queue;
  shell::Task task;
  guint id = 0;
};

gboolean drain(gpointer data) {
  auto& queue = *static_cast<std::shared_ptr<GtkShellUi::Queue>*>(data);
  std::deque<shell::Task> batch;
  {
    std::lock_guard lock(queue->mutex);
    queue->idle_source = 0;
    if (queue->stopped) return G_SOURCE_REMOVE;
    batch.swap(queue->tasks);
  }
  for (auto& task : batch) task();
  return G_SOURCE_REMOVE;
}

// Ends the queue: later posts are dropped at once, and so are the tasks still waiting (outside the
// lock, as a task's destructor may release a thread that then posts again).
void stop_queue(GtkShellUi::Queue& queue) {
  std::deque<shell::Task> dropped;
  std::set<guint> timers;
  {
    std::lock_guard lock(queue.mutex);
    queue.stopped = true;
    dropped.swap(queue.tasks);
    timers.swap(queue.timers);
    if (queue.idle_source) g_source_remove(queue.idle_source);
    queue.idle_source = 0;
  }
  for (auto id : timers) g_source_remove(id);
}

void delete_queue_ref(gpointer data) {
  delete static_cast<std::shared_ptr<GtkShellUi::Queue>*>(data);
}

gboolean fire_timer(gpointer data) {
  auto* box = static_cast<TimerBox*>(data);
  auto queue = box->queue.lock();
  if (!queue) return G_SOURCE_REMOVE;
  {
    std::lock_guard lock(queue->mutex);
    queue->timers.erase(box->id);
    if (queue->stopped) return G_SOURCE_REMOVE;
  }
  box->task();
  return G_SOURCE_REMOVE;
}

void delete_timer(gpointer data) {
  delete static_cast<TimerBox*>(data);
}

}  // namespace

GtkShellUi::GtkShellUi() : queue_(std::make_shared<Queue>()), main_thread_(std::this_thread::get_id()) {}

Result<std::unique_ptr<GtkShellUi>> GtkShellUi::create(std::string_view program_name) {
  // Once per process: GDK keeps what it is given here for good.
  static std::once_flag setup;
  std::call_once(setup, [&] {
    g_set_prgname(std::string(program_name).c_str());
    gdk_set_allowed_backends("x11");
  });
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    return fail("shell.no_display", {{"display", display ? display : ""}});
  }
  install_x_error_handler();
  std::unique_ptr<GtkShellUi> ui(new GtkShellUi());
  ui->loop_ = g_main_loop_new(nullptr, FALSE);
  return ui;
}

GtkShellUi::~GtkShellUi() {
  stop_queue(*queue_);
  if (loop_) g_main_loop_unref(loop_);
}

int GtkShellUi::run() {
  if (!quitting_.load()) g_main_loop_run(loop_);
  return exit_code_.load();
}

void GtkShellUi::post(shell::Task task) {
  std::lock_guard lock(queue_->mutex);
  if (queue_->stopped) return;
  queue_->tasks.push_back(std::move(task));
  if (queue_->idle_source == 0) {
    queue_->idle_source =
        g_idle_add_full(G_PRIORITY_DEFAULT, drain, new std::shared_ptr<Queue>(queue_), delete_queue_ref);
  }
}

void GtkShellUi::post_after(std::chrono::milliseconds delay, shell::Task task) {
  auto* box = new TimerBox{queue_, std::move(task), 0};
  std::lock_guard lock(queue_->mutex);
  if (queue_->stopped) {
    delete box;
    return;
  }
  auto ms = delay.count() < 0 ? 0 : static_cast<guint>(delay.count());
  // Added under the lock, so the timer cannot fire (and look itself up) before its id is known.
  box->id = g_timeout_add_full(G_PRIORITY_DEFAULT, ms, fire_timer, box, delete_timer);
  queue_->timers.insert(box->id);
}

bool GtkShellUi::on_main_thread() const {
  return std::this_thread::get_id() == main_thread_;
}

void GtkShellUi::quit(int exit_code) {
  if (quitting_.exchange(true)) return;
  exit_code_.store(exit_code);
  // No task runs once the loop has ended: a thread waiting on one (a page command opening a link)
  // is released now rather than left waiting for a loop that is gone.
  stop_queue(*queue_);
  g_main_loop_quit(loop_);
}

}  // namespace zt::platform::linux_shell
