// Fakes of the desktop facilities: windows, processes, the shell, monitor brightness and the pointer
// speed. Each records what it was asked and answers what the test scripted; a question the test did
// not script is a test failure.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/pc/monitors.hpp"
#include "platform/pc/pointer_speed.hpp"
#include "platform/pc/processes.hpp"
#include "platform/pc/shell_open.hpp"
#include "platform/pc/windows.hpp"

namespace zt::platform::fake {

class FakeWindows final : public Windows {
 public:
  std::optional<WindowId> foreground_window() override;
  std::optional<std::int64_t> window_pid(WindowId window) override;
  std::optional<std::string> window_exe(WindowId window) override;
  std::vector<WindowEntry> list_windows() override;
  void close_window(WindowId window) override;
  Rect foreground_monitor_rect() override;
  std::optional<Rect> work_area_near(WindowId window) override;
  void restore(WindowId window) override;
  void move_resize(WindowId window, Rect rect) override;
  void maximize(WindowId window) override;
  void activate(WindowId window) override;
  std::uint32_t event_time() override { return 4321; }

  // Windows known to the fake, front first.
  void set_windows(std::vector<WindowEntry> windows);
  // The window in front; a function lets it change as the test's time goes on.
  void set_foreground(std::optional<WindowId> window);
  void set_foreground(std::function<std::optional<WindowId>()> answer);
  void set_work_area(WindowId window, Rect rect);
  // The answer of foreground_monitor_rect (1920x1080 at the origin until set).
  void set_foreground_monitor(Rect rect);
  // "close 7", "restore 7", "move 7 0,0 800x600", "maximize 7", "activate 7".
  [[nodiscard]] std::vector<std::string> actions() const;

 private:
  [[nodiscard]] const WindowEntry* find(WindowId window) const;

  mutable std::mutex mutex_;
  std::vector<WindowEntry> windows_;
  std::optional<std::function<std::optional<WindowId>()>> foreground_;
  std::map<WindowId, Rect> work_areas_;
  Rect foreground_monitor_{0, 0, 1920, 1080};
  std::vector<std::string> actions_;
};

class FakeProcesses final : public Processes {
 public:
  struct Spawned {
    std::string file;
    std::vector<std::string> argv;
    std::string folder;
    friend bool operator==(const Spawned&, const Spawned&) = default;
  };

  std::optional<std::string> find_executable(std::string_view name) override;
  std::expected<std::int64_t, std::string> spawn(const std::string& file,
                                                 const std::vector<std::string>& argv,
                                                 const std::string& folder) override;
  bool is_running(std::int64_t pid) override;
  void terminate(std::int64_t pid, bool force) override;
  // Names the process that runs as `pid` now: after reuse(pid) it is gone and signals nothing.
  std::unique_ptr<ProcessHold> hold(std::int64_t pid) override;
  std::int64_t own_pid() override { return 4242; }

  // `name` resolves to `path`; names not given resolve to nothing.
  void add_executable(std::string name, std::string path);
  void fail_next_spawn(std::string why);
  // Running processes; asking about another pid is a test failure.
  void set_running(std::set<std::int64_t> pids, std::set<std::int64_t> known_gone = {});
  // A process that ignores SIGTERM keeps running until SIGKILL.
  void ignore_term(std::int64_t pid);
  // The process `pid` ends and another one starts under the same number.
  void reuse(std::int64_t pid);

  [[nodiscard]] std::vector<Spawned> spawned() const;
  // "term 12", "kill 12".
  [[nodiscard]] std::vector<std::string> signals() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> executables_;
  std::optional<std::string> fail_next_;
  std::set<std::int64_t> running_;
  std::set<std::int64_t> gone_;
  std::set<std::int64_t> ignore_term_;
  std::map<std::int64_t, int> generation_;  // of each pid: raised by reuse()
  std::vector<Spawned> spawned_;
  std::vector<std::string> signals_;
  std::int64_t next_pid_ = 1000;
};

class FakeShell final : public ShellOpen {
 public:
  std::expected<void, std::string> open_uri(const std::string& uri, std::uint32_t event_time) override;
  std::expected<void, std::string> open_file(const std::string& path) override;
  std::expected<void, std::string> launch_desktop_file(const std::string& path,
                                                       const std::vector<std::string>& args) override;

  void fail_next(std::string why);
  // "uri <text>", "file <path>", "desktop <path> [args...]".
  [[nodiscard]] std::vector<std::string> opened() const;

 private:
  std::expected<void, std::string> take(std::string what);

  mutable std::mutex mutex_;
  std::optional<std::string> fail_next_;
  std::vector<std::string> opened_;
};

class FakeMonitors final : public MonitorControl {
 public:
  std::vector<MonitorBrightness> read_brightness() override;
  std::vector<bool> write_brightness(const std::vector<std::optional<std::uint32_t>>& values) override;

  // The monitors found; a monitor with ok false does not answer and refuses writes.
  void set_monitors(std::vector<MonitorBrightness> monitors);
  // Runs at the start of every write, outside the fake's lock (a slow monitor: a hook that waits).
  void on_write(std::function<void()> hook);
  [[nodiscard]] std::vector<MonitorBrightness> monitors() const;
  // Every write accepted, in order: (monitor position, value).
  [[nodiscard]] std::vector<std::pair<std::size_t, std::uint32_t>> writes() const;
  [[nodiscard]] int reads() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::vector<MonitorBrightness>> monitors_;
  std::vector<std::pair<std::size_t, std::uint32_t>> writes_;
  int reads_ = 0;
  std::function<void()> write_hook_;
};

class FakePointerSpeed final : public PointerSpeed {
 public:
  Result<PointerSpeedSnapshot> read() override;
  void set(std::uint32_t speed) override;
  void restore(const PointerSpeedSnapshot& snapshot) override;

  void set_current(std::uint32_t speed);
  void fail_reads();
  [[nodiscard]] std::uint32_t current() const;
  // Every speed set or restored, in order.
  [[nodiscard]] std::vector<std::uint32_t> history() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::uint32_t> current_;
  bool fail_reads_ = false;
  std::vector<std::uint32_t> history_;
};

}  // namespace zt::platform::fake
