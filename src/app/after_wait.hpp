// "--after <pid>": a program restarted by itself waits until the process it replaces has ended, so
// that the two never run side by side (the old one still holds the instance, the hotkeys and the
// tray).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "platform/clock.hpp"

namespace zt::app {

// The longest wait for the old process; after it the start simply goes on.
inline constexpr std::chrono::milliseconds kAfterWaitLimit{15000};

// The process id after the first "--after" (program name first in `args`): an unsigned 32-bit
// decimal number with an optional leading '+'. Nothing when there is no "--after", it is the last
// argument, or its value does not read; later "--after" arguments never count.
[[nodiscard]] std::optional<std::uint32_t> after_pid(std::span<const std::string> args);

// Blocks until process `pid` has ended or `limit` has passed; returns at once when there is no
// such process or it cannot be watched. Whether it ended is not reported: either way the start goes
// on. Looks every 50 ms of `clock`: at a pidfd of the process, or on kernels without pidfd_open
// with kill(pid, 0).
void wait_for_process_exit(std::uint32_t pid, std::chrono::milliseconds limit, platform::Clock& clock);

// The kill(pid, 0) form alone, for tests of the older kernels' path.
void wait_for_process_exit_by_polling(std::uint32_t pid, std::chrono::milliseconds limit,
                                      platform::Clock& clock);

using ProcessWait = std::function<void(std::uint32_t pid, std::chrono::milliseconds limit)>;

// Waits (through `wait`) for the process named by "--after", at most kAfterWaitLimit.
void wait_for_previous_instance(std::span<const std::string> args, const ProcessWait& wait);

}  // namespace zt::app
