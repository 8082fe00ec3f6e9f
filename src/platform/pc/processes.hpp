// Starting programs with an argument vector (never through a shell) and ending processes.
//
// Thread rules: any thread may call any member.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zt::platform {

// One process named by a hold taken on it, not by its number: signals through it reach that
// process or none, even once it has ended and its number has gone to another.
class ProcessHold {
 public:
  virtual ~ProcessHold() = default;
  [[nodiscard]] virtual bool is_running() = 0;
  // SIGTERM (`force` false) or SIGKILL; nothing once the process has ended.
  virtual void terminate(bool force) = 0;
};

class Processes {
 public:
  virtual ~Processes() = default;

  // The executable a run step names: a path with a '/' when it is an executable regular file, a bare
  // name through PATH. None when there is no such executable.
  [[nodiscard]] virtual std::optional<std::string> find_executable(std::string_view name) = 0;

  // Starts `file` with `argv` (argv[0] included) in `folder` ("" keeps ours); does not wait. The
  // child is reaped when it ends. The error is the system's text.
  [[nodiscard]] virtual std::expected<std::int64_t, std::string> spawn(const std::string& file,
                                                                       const std::vector<std::string>& argv,
                                                                       const std::string& folder) = 0;

  [[nodiscard]] virtual bool is_running(std::int64_t pid) = 0;
  // SIGTERM (`force` false) or SIGKILL; a process that is gone or not ours to signal is skipped.
  virtual void terminate(std::int64_t pid, bool force) = 0;
  // A hold on the process that has `pid` now; none when there is none (or it cannot be held).
  [[nodiscard]] virtual std::unique_ptr<ProcessHold> hold(std::int64_t pid) = 0;

  [[nodiscard]] virtual std::int64_t own_pid() = 0;
};

}  // namespace zt::platform
