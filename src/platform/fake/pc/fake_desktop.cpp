/*
 * Plays the desktop from scripted state: tests fill in windows, processes, monitors and speeds,
 * and the code under test then reads them or acts on them. Actions are mostly kept as short texts
 * that a test compares. Each fake guards its state with its own non-recursive mutex, so functions
 * supplied by a test are copied out under the lock and called after it is released. Several
 * questions without a scripted answer report a test failure and still return a harmless value, so
 * the test runs on to its end.
 */
#include "platform/fake/pc/fake_desktop.hpp"

#include <gtest/gtest.h>

namespace zt::platform::fake {

// --- windows

const WindowEntry* FakeWindows::find(WindowId window) const {
  // The caller holds mutex_ for as long as it uses the result, which points into windows_ and
  // would dangle once set_windows replaces the list.
  for (const auto& w : windows_) {
    if (w.id == window) return &w;
  }
  return nullptr;
}

std::optional<WindowId> FakeWindows::foreground_window() {
  std::function<std::optional<WindowId>()> answer;
  {
    std::lock_guard guard(mutex_);
    // Empty means that set_foreground was not called. A scripted "no window in front" is a stored
    // function that returns nullopt, and it passes without a test failure.
    if (!foreground_) {
      ADD_FAILURE() << "foreground window asked, none scripted";
      return std::nullopt;
    }
    answer = *foreground_;
  }
  // Called without the lock, so the function may itself use this fake without deadlocking.
  return answer();
}

std::optional<std::int64_t> FakeWindows::window_pid(WindowId window) {
  std::lock_guard guard(mutex_);
  if (const auto* w = find(window)) return w->pid;
  ADD_FAILURE() << "pid of unscripted window " << window;
  return std::nullopt;
}

std::optional<std::string> FakeWindows::window_exe(WindowId window) {
  std::lock_guard guard(mutex_);
  if (const auto* w = find(window)) {
    // An empty exe scripts a known window whose program cannot be told, which is a valid answer
    // and not a test failure.
    if (w->exe.empty()) return std::nullopt;
    return w->exe;
  }
  ADD_FAILURE() << "program of unscripted window " << window;
  return std::nullopt;
}

std::vector<WindowEntry> FakeWindows::list_windows() {
  std::lock_guard guard(mutex_);
  return windows_;
}

void FakeWindows::close_window(WindowId window) {
  std::lock_guard guard(mutex_);
  actions_.push_back("close " + std::to_string(window));
}

Rect FakeWindows::foreground_monitor_rect() {
  std::lock_guard guard(mutex_);
  return foreground_monitor_;
}

void FakeWindows::set_foreground_monitor(Rect rect) {
  std::lock_guard guard(mutex_);
  foreground_monitor_ = rect;
}

std::optional<Rect> FakeWindows::work_area_near(WindowId window) {
  std::lock_guard guard(mutex_);
  auto it = work_areas_.find(window);
  // Unlike the pid and program questions, a window without a scripted area is answered quietly
  // with nothing.
  if (it == work_areas_.end()) return std::nullopt;
  return it->second;
}

void FakeWindows::restore(WindowId window) {
  std::lock_guard guard(mutex_);
  actions_.push_back("restore " + std::to_string(window));
}

void FakeWindows::move_resize(WindowId window, Rect r) {
  std::lock_guard guard(mutex_);
  actions_.push_back("move " + std::to_string(window) + " " + std::to_string(r.x) + "," +
                     std::to_string(r.y) + " " + std::to_string(r.width) + "x" + std::to_string(r.height));
}

void FakeWindows::maximize(WindowId window) {
  std::lock_guard guard(mutex_);
  actions_.push_back("maximize " + std::to_string(window));
}

void FakeWindows::activate(WindowId window) {
  std::lock_guard guard(mutex_);
  actions_.push_back("activate " + std::to_string(window));
}

void FakeWindows::set_windows(std::vector<WindowEntry> windows) {
  std::lock_guard guard(mutex_);
  windows_ = std::move(windows);
}

// Wraps the fixed value in a function, so foreground_window has one kind of answer to deal with.
void FakeWindows::set_foreground(std::optional<WindowId> window) {
  set_foreground(std::function<std::optional<WindowId>()>([window] { return window; }));
}

void FakeWindows::set_foreground(std::function<std::optional<WindowId>()> answer) {
  std::lock_guard guard(mutex_);
  foreground_ = std::move(answer);
}

void FakeWindows::set_work_area(WindowId window, Rect rect) {
  std::lock_guard guard(mutex_);
  work_areas_[window] = rect;
}

std::vector<std::string> FakeWindows::actions() const {
  std::lock_guard guard(mutex_);
  return actions_;
}

// --- processes

std::optional<std::string> FakeProcesses::find_executable(std::string_view name) {
  std::lock_guard guard(mutex_);
  auto it = executables_.find(name);
  if (it == executables_.end()) return std::nullopt;
  return it->second;
}

std::expected<std::int64_t, std::string> FakeProcesses::spawn(const std::string& file,
                                                              const std::vector<std::string>& argv,
                                                              const std::string& folder) {
  std::lock_guard guard(mutex_);
  // A scripted failure serves one call. That call is not recorded in spawned_ and uses up no pid.
  if (fail_next_) {
    auto why = std::move(*fail_next_);
    fail_next_.reset();
    return std::unexpected(why);
  }
  spawned_.push_back({file, argv, folder});
  // Pids run 1000, 1001 and so on. They are not added to running_, so a test that expects
  // questions about them must script them with set_running.
  return next_pid_++;
}

bool FakeProcesses::is_running(std::int64_t pid) {
  std::lock_guard guard(mutex_);
  if (running_.contains(pid)) return true;
  // A pid known to be gone answers false quietly, while one in neither set also fails the test.
  if (!gone_.contains(pid)) ADD_FAILURE() << "is_running asked of unscripted pid " << pid;
  return false;
}

void FakeProcesses::terminate(std::int64_t pid, bool force) {
  std::lock_guard guard(mutex_);
  // Recorded before the effect is decided, so signals that a process ignores show up too.
  signals_.push_back((force ? "kill " : "term ") + std::to_string(pid));
  // After ignore_term(12), a plain terminate records "term 12" and leaves 12 running; a forced one
  // records "kill 12" and moves it to gone_. A pid that was not running is not added to gone_, so
  // asking about it can still fail the test.
  if (force || !ignore_term_.contains(pid)) {
    if (running_.erase(pid) > 0) gone_.insert(pid);
  }
}

namespace {

// Ties a pid to the process that had it when the hold was made. It refers to the FakeProcesses
// that made it and must not outlive it. Both methods ask same_ first, and since same_ takes that
// fake's mutex, they must be called without holding it.
class FakeHold final : public ProcessHold {
 public:
  FakeHold(FakeProcesses& processes, std::int64_t pid, std::function<bool()> same)
      : processes_(processes), pid_(pid), same_(std::move(same)) {}
  bool is_running() override { return same_() && processes_.is_running(pid_); }
  void terminate(bool force) override {
    if (same_()) processes_.terminate(pid_, force);
  }

 private:
  FakeProcesses& processes_;
  std::int64_t pid_;
  std::function<bool()> same_;
};

}  // namespace

std::unique_ptr<ProcessHold> FakeProcesses::hold(std::int64_t pid) {
  // is_running takes the mutex itself, so it has to run before the guard below. It also fails the
  // test for an unscripted pid.
  if (!is_running(pid)) return nullptr;
  std::lock_guard guard(mutex_);
  // A pid that was not reused starts at generation 0. After reuse(12) the map holds 1 while the
  // hold still remembers 0, so the hold reports its process as gone and sends no signal.
  const int generation = generation_[pid];
  return std::make_unique<FakeHold>(*this, pid, [this, pid, generation] {
    std::lock_guard inner(mutex_);
    return generation_[pid] == generation;
  });
}

void FakeProcesses::reuse(std::int64_t pid) {
  std::lock_guard guard(mutex_);
  ++generation_[pid];
  // The pid may still be in gone_ from an earlier end. That does no harm, because is_running looks
  // at running_ first.
  running_.insert(pid);
}

void FakeProcesses::add_executable(std::string name, std::string path) {
  std::lock_guard guard(mutex_);
  executables_[std::move(name)] = std::move(path);
}

void FakeProcesses::fail_next_spawn(std::string why) {
  std::lock_guard guard(mutex_);
  fail_next_ = std::move(why);
}

void FakeProcesses::set_running(std::set<std::int64_t> pids, std::set<std::int64_t> known_gone) {
  std::lock_guard guard(mutex_);
  // Both sets are replaced, not added to, while generations and ignored signals stay as they were.
  running_ = std::move(pids);
  gone_ = std::move(known_gone);
}

void FakeProcesses::ignore_term(std::int64_t pid) {
  std::lock_guard guard(mutex_);
  ignore_term_.insert(pid);
}

std::vector<FakeProcesses::Spawned> FakeProcesses::spawned() const {
  std::lock_guard guard(mutex_);
  return spawned_;
}

std::vector<std::string> FakeProcesses::signals() const {
  std::lock_guard guard(mutex_);
  return signals_;
}

// --- shell

std::expected<void, std::string> FakeShell::take(std::string what) {
  // The common end of the three open calls: a scripted failure is used up by whichever comes next,
  // and the refused request is not recorded.
  std::lock_guard guard(mutex_);
  if (fail_next_) {
    auto why = std::move(*fail_next_);
    fail_next_.reset();
    return std::unexpected(why);
  }
  opened_.push_back(std::move(what));
  return {};
}

std::expected<void, std::string> FakeShell::open_uri(const std::string& uri, std::uint32_t) {
  return take("uri " + uri);
}

std::expected<void, std::string> FakeShell::open_file(const std::string& path) {
  return take("file " + path);
}

std::expected<void, std::string> FakeShell::launch_desktop_file(const std::string& path,
                                                                const std::vector<std::string>& args) {
  std::string what = "desktop " + path;
  // The brackets keep argument borders visible: "a b" gives " [a b]", while "a" and "b" give " [a]
  // [b]".
  for (const auto& a : args) what += " [" + a + "]";
  return take(std::move(what));
}

void FakeShell::fail_next(std::string why) {
  std::lock_guard guard(mutex_);
  fail_next_ = std::move(why);
}

std::vector<std::string> FakeShell::opened() const {
  std::lock_guard guard(mutex_);
  return opened_;
}

// --- monitors

std::vector<MonitorBrightness> FakeMonitors::read_brightness() {
  std::lock_guard guard(mutex_);
  ++reads_;
  if (!monitors_) {
    ADD_FAILURE() << "monitors read, none scripted";
    return {};
  }
  return *monitors_;
}

std::vector<bool> FakeMonitors::write_brightness(const std::vector<std::optional<std::uint32_t>>& values) {
  std::function<void()> hook;
  {
    std::lock_guard guard(mutex_);
    hook = write_hook_;
  }
  // Runs before the monitors are looked at, so a hook may wait or call set_monitors, and this
  // write then works on the new list.
  if (hook) hook();
  std::lock_guard guard(mutex_);
  if (!monitors_) {
    ADD_FAILURE() << "monitors written, none scripted";
    return {};
  }
  // The answer has one entry for each monitor, whatever the length of values. With two monitors,
  // the second not ok, the values 40, 50, 60 set the first to 40, log (0, 40) and return true,
  // false; the 60 is ignored.
  std::vector<bool> accepted(monitors_->size(), false);
  for (std::size_t i = 0; i < monitors_->size() && i < values.size(); ++i) {
    if (!values[i] || !(*monitors_)[i].ok) continue;
    (*monitors_)[i].current = *values[i];
    writes_.emplace_back(i, *values[i]);
    accepted[i] = true;
  }
  return accepted;
}

void FakeMonitors::on_write(std::function<void()> hook) {
  std::lock_guard guard(mutex_);
  write_hook_ = std::move(hook);
}

void FakeMonitors::set_monitors(std::vector<MonitorBrightness> monitors) {
  std::lock_guard guard(mutex_);
  monitors_ = std::move(monitors);
}

std::vector<MonitorBrightness> FakeMonitors::monitors() const {
  std::lock_guard guard(mutex_);
  // A test's own look at the state: it neither counts as a read nor fails when nothing is
  // scripted.
  return monitors_.value_or(std::vector<MonitorBrightness>{});
}

std::vector<std::pair<std::size_t, std::uint32_t>> FakeMonitors::writes() const {
  std::lock_guard guard(mutex_);
  return writes_;
}

int FakeMonitors::reads() const {
  std::lock_guard guard(mutex_);
  return reads_;
}

// --- pointer speed

Result<PointerSpeedSnapshot> FakePointerSpeed::read() {
  std::lock_guard guard(mutex_);
  // Checked before the missing speed, so a test of failing reads need not script one. The flag is
  // not cleared, so later reads fail as well.
  if (fail_reads_) return fail("effects.no_mouse_speed");
  if (!current_) {
    ADD_FAILURE() << "pointer speed read, none scripted";
    return fail("effects.no_mouse_speed");
  }
  PointerSpeedSnapshot snapshot;
  snapshot.speed = *current_;
  return snapshot;
}

void FakePointerSpeed::set(std::uint32_t speed) {
  std::lock_guard guard(mutex_);
  current_ = speed;
  history_.push_back(speed);
}

void FakePointerSpeed::restore(const PointerSpeedSnapshot& snapshot) {
  std::lock_guard guard(mutex_);
  current_ = snapshot.speed;
  // Logged just like set(), so a test sees the restored speed as the last entry of the history.
  history_.push_back(snapshot.speed);
}

// Scripts the starting speed and leaves the history alone, so the history holds just what the code
// under test did.
void FakePointerSpeed::set_current(std::uint32_t speed) {
  std::lock_guard guard(mutex_);
  current_ = speed;
}

void FakePointerSpeed::fail_reads() {
  std::lock_guard guard(mutex_);
  fail_reads_ = true;
}

std::uint32_t FakePointerSpeed::current() const {
  std::lock_guard guard(mutex_);
  return current_.value_or(0);
}

std::vector<std::uint32_t> FakePointerSpeed::history() const {
  std::lock_guard guard(mutex_);
  return history_;
}

}  // namespace zt::platform::fake
