// What /proc tells about a process: its program name (seeing through Wine) and, for a pid reported
// from inside a Flatpak sandbox, the host's pid.
#pragma once

#include <optional>
#include <string>

namespace zt::platform::linux_proc {

// The program name of a host pid, or none when the process cannot be read.
[[nodiscard]] std::optional<std::string> program_name_of(long pid);

// The pid a window reports, as a host pid: when no host process has it, or it is a kernel thread,
// the one sandboxed process whose inner pid it is.
[[nodiscard]] long host_pid(long reported);

}  // namespace zt::platform::linux_proc
