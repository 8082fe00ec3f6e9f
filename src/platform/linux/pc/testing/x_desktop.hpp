// The real PC facilities on the test display, and test programs with windows on it.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "platform/linux/pc/linux_pc.hpp"
#include "platform/linux/system_clock.hpp"
#include "platform/pc/pc.hpp"

namespace zt::platform::x11::testing {

struct XDesktop {
  // `state_file` keeps the floated devices' list out of the user's runtime folder.
  explicit XDesktop(const std::string& watchdog, const std::string& state_file);

  SystemClock clock;
  std::unique_ptr<LinuxPc> pc;

  [[nodiscard]] Pc bundle() { return pc->bundle(); }
};

// A test program with one window; killed and reaped when the handle goes.
class TestProgram {
 public:
  // Starts `program` (a copy of the test window program under the name the test needs) with its
  // arguments and waits until its window is mapped.
  TestProgram(const std::string& program, const std::vector<std::string>& args);
  ~TestProgram();

  [[nodiscard]] pid_t pid() const { return pid_; }
  [[nodiscard]] unsigned long window() const { return window_; }
  // Real-time bounded wait for the program to end; true when it did.
  bool wait_exit(std::chrono::milliseconds limit);

 private:
  pid_t pid_ = -1;
  unsigned long window_ = 0;
  bool reaped_ = false;
};

// The first line read from `fd` that starts with `prefix` (other lines are skipped), or what was
// read when the stream ended first.
[[nodiscard]] std::string read_line_starting(int fd, std::string_view prefix);

// Copies `source` to a temporary folder as `name`, executable, and returns the copy's path: a
// program's name is what the program in front is matched by.
[[nodiscard]] std::string copy_program(const std::string& source, const std::string& name);

}  // namespace zt::platform::x11::testing
