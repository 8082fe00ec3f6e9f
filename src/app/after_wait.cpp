#include "app/after_wait.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "platform/linux/unique_fd.hpp"

namespace zt::app {

namespace {

constexpr std::chrono::milliseconds kPollPause{50};

std::optional<std::uint32_t> read_u32(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

// Process ids the kernel can hand out. 0 and the values above INT_MAX would reach kill() as "my
// process group" and "every process I may signal", not as one process.
bool is_process_id(std::uint32_t pid) {
  return pid > 0 && pid <= static_cast<std::uint32_t>(INT_MAX);
}

// Asks `alive` every 50 ms of `clock` until it says no or `limit` has passed.
template <class Alive>
void wait_while(Alive alive, std::chrono::milliseconds limit, platform::Clock& clock) {
  const auto deadline = clock.now() + limit;
  while (alive()) {
    const auto left = deadline - clock.now();
    if (left <= platform::Duration::zero()) return;
    clock.sleep_for(std::min<platform::Duration>(left, kPollPause));
  }
}

}  // namespace

std::optional<std::uint32_t> after_pid(std::span<const std::string> args) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] != "--after") continue;
    if (i + 1 >= args.size()) return std::nullopt;
    return read_u32(args[i + 1]);
  }
  return std::nullopt;
}

void wait_for_process_exit_by_polling(std::uint32_t pid, std::chrono::milliseconds limit,
                                      platform::Clock& clock) {
  if (!is_process_id(pid)) return;
  // EPERM: a process of another user, which we may not watch; like one that is gone, no wait.
  wait_while([pid] { return ::kill(static_cast<pid_t>(pid), 0) == 0; }, limit, clock);
}

void wait_for_process_exit(std::uint32_t pid, std::chrono::milliseconds limit, platform::Clock& clock) {
  if (!is_process_id(pid)) return;
  const long fd = ::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0u);
  if (fd < 0) {
    if (errno == ENOSYS) wait_for_process_exit_by_polling(pid, limit, clock);
    return;  // ESRCH: already gone
  }
  // The pidfd names this very process, so a pid the kernel hands out again meanwhile is not
  // mistaken for it; it is readable once the process has ended.
  platform::UniqueFd pidfd(static_cast<int>(fd));
  wait_while(
      [&pidfd] {
        pollfd p{pidfd.get(), POLLIN, 0};
        const int ready = ::poll(&p, 1, 0);
        return ready == 0 || (ready < 0 && errno == EINTR);
      },
      limit, clock);
}

void wait_for_previous_instance(std::span<const std::string> args, const ProcessWait& wait) {
  if (auto pid = after_pid(args)) wait(*pid, kAfterWaitLimit);
}

}  // namespace zt::app
