// Programs started with posix_spawn and an argument vector; no shell ever sees an argument.
#pragma once

#include "platform/pc/processes.hpp"

namespace zt::platform::linux_proc {

class PosixProcesses final : public Processes {
 public:
  std::optional<std::string> find_executable(std::string_view name) override;
  std::expected<std::int64_t, std::string> spawn(const std::string& file,
                                                 const std::vector<std::string>& argv,
                                                 const std::string& folder) override;
  bool is_running(std::int64_t pid) override;
  void terminate(std::int64_t pid, bool force) override;
  // Through a pidfd (pidfd_open, signalled with pidfd_send_signal).
  std::unique_ptr<ProcessHold> hold(std::int64_t pid) override;
  std::int64_t own_pid() override;
};

}  // namespace zt::platform::linux_proc
