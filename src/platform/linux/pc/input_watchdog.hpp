// The input watchdog: a small process beside the program that gives the streamer the keyboard and
// mouse back however the program dies (SIGKILL included). The program tells it, over a pipe, each
// key and button it presses and releases and each device it floats and attaches; when the
// program's end of the pipe closes, the watchdog releases whatever is still down, then attaches
// every device still floated.
//
// Protocol, one line each: "press key <evdev>", "release key <evdev>", "press button <n>",
// "release button <n>", "float <device> <master>", "attach <device>".
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace zt::platform::x11 {

// The program's end: starts the watchdog at the first line told, and closes the pipe (and waits for
// the watchdog) when it goes. Thread-safe.
class InputWatchdog {
 public:
  // `program` is the watchdog's path; "" runs none (lines are then dropped).
  explicit InputWatchdog(std::string program);
  ~InputWatchdog();
  InputWatchdog(const InputWatchdog&) = delete;
  InputWatchdog& operator=(const InputWatchdog&) = delete;

  void tell(std::string_view line);

 private:
  void start_locked();

  std::mutex mutex_;
  std::string program_;
  pid_t pid_ = -1;
  int fd_ = -1;
  bool failed_ = false;
};

// The watchdog's whole life: reads the lines above from `input` until it closes, then releases the
// keys and buttons still down through XTEST and attaches every device still floated. The display
// is opened at the start, so that the releases go out at once. Returns the process exit code.
int run_input_watchdog(int input);

// The folder of the state files below (held inputs, floated devices): $XDG_RUNTIME_DIR/zav-tiller,
// else the program's own folder in `fallback_parent`, the single instance's (/tmp/zav-tiller-<uid>,
// or the next of its names another user has not taken), made 0700 when missing. "" when it is not
// a private folder of ours (a link, another user's folder, open to others): another local user may
// have planted it to have us write over, or read, a file of their choosing.
[[nodiscard]] std::string private_state_folder(const std::string& fallback_parent = "/tmp");

// Writes `text` as `file` whole: a fresh temporary file beside it, created exclusively and never
// through a link, then renamed over `file`. False when anything fails (the file is then as it was).
bool write_state_file(const std::string& file, std::string_view text);

// The text of `file`, never read through a link; nothing when it is missing or cannot be read.
[[nodiscard]] std::optional<std::string> read_state_file(const std::string& file);

// The keys and buttons the program holds down, written to a file before each press and after each
// release: a start that finds the file of a run that died releases what it names. One line each:
// "key <evdev>" or "button <n>".
struct HeldInputs {
  std::string file;  // "" keeps no file
  // Whole file at once, through a temporary file beside it; removed when nothing is held.
  void write(const std::set<std::uint16_t>& keys, const std::set<unsigned>& buttons) const;
  // What the file names; then removes it.
  void take(std::set<std::uint16_t>& keys, std::set<unsigned>& buttons) const;
};

}  // namespace zt::platform::x11
