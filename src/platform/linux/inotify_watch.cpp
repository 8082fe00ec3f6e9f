#include "platform/linux/inotify_watch.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/files.hpp"
#include "platform/linux/unique_fd.hpp"

namespace zt::platform {
namespace {

// Everything that can change a file's name, content, size or times. IN_MODIFY and IN_CLOSE_WRITE
// catch programs that write in place; IN_MOVED_TO the usual write-temporary-then-rename.
constexpr std::uint32_t kFileEvents =
    IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO;
constexpr std::uint32_t kFolderGone = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT;

class InotifyWatch final : public FolderWatch {
 public:
  InotifyWatch(UniqueFd inotify, UniqueFd stop_event, std::vector<std::string> names)
      : inotify_(std::move(inotify)), stop_event_(std::move(stop_event)), names_(std::move(names)) {}

  WatchWake wait(Duration timeout) override {
    const MonotonicTime deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      pollfd fds[2] = {{stop_event_.get(), POLLIN, 0}, {is_live_ ? inotify_.get() : -1, POLLIN, 0}};
      const Duration left = deadline - std::chrono::steady_clock::now();
      // Rounded up, so that a wait never ends a fraction of a millisecond early and spins.
      const auto left_ms =
          std::chrono::ceil<std::chrono::milliseconds>(std::max(left, Duration::zero())).count();
      const int ready = ::poll(fds, 2, static_cast<int>(std::min<std::int64_t>(left_ms, 1 << 30)));
      if (ready < 0 && errno != EINTR) return WatchWake::timed_out;  // not expected: poll on two valid fds
      if (fds[0].revents != 0) return WatchWake::stopped;
      if (ready > 0 && fds[1].revents != 0 && drain_matches()) return WatchWake::changed;
      if (std::chrono::steady_clock::now() >= deadline) return WatchWake::timed_out;
    }
  }

  void stop() override {
    const std::uint64_t one = 1;
    // An eventfd write only fails when the counter would overflow, and then it is set already.
    [[maybe_unused]] const ssize_t written = ::write(stop_event_.get(), &one, sizeof one);
  }

 private:
  // Reads every queued event; true when one concerns a watched name (or the folder itself).
  bool drain_matches() {
    bool matched = false;
    alignas(inotify_event) char buffer[16 * 1024];
    for (;;) {
      const ssize_t got = ::read(inotify_.get(), buffer, sizeof buffer);
      if (got <= 0) break;  // EAGAIN: the queue is empty
      for (std::size_t at = 0; at < static_cast<std::size_t>(got);) {
        inotify_event event{};
        std::memcpy(&event, buffer + at, sizeof event);
        const std::string_view name(buffer + at + sizeof event,
                                    ::strnlen(buffer + at + sizeof event, event.len));
        at += sizeof event + event.len;
        if ((event.mask & kFolderGone) != 0) {
          is_live_ = false;  // the kernel has dropped the watch; nothing more will come
          matched = true;
        } else if ((event.mask & IN_Q_OVERFLOW) != 0 || is_watched(name)) {
          matched = true;  // after an overflow any name may have changed
        }
      }
    }
    return matched;
  }

  bool is_watched(std::string_view name) const {
    return names_.empty() || std::find(names_.begin(), names_.end(), name) != names_.end();
  }

  UniqueFd inotify_;
  UniqueFd stop_event_;
  std::vector<std::string> names_;
  bool is_live_ = true;
};

}  // namespace

Result<std::unique_ptr<FolderWatch>> InotifyWatching::watch(const std::filesystem::path& folder,
                                                            std::vector<std::string> names) {
  const auto unavailable = [&](int error_number) {
    return fail("watch.unavailable", {{"path", path_text(folder)}, {"error", error_text(error_number)}});
  };
  UniqueFd inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!inotify.is_open()) return unavailable(errno);
  if (::inotify_add_watch(inotify.get(), folder.c_str(),
                          kFileEvents | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR) < 0)
    return unavailable(errno);
  UniqueFd stop_event(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!stop_event.is_open()) return unavailable(errno);
  return std::make_unique<InotifyWatch>(std::move(inotify), std::move(stop_event), std::move(names));
}

}  // namespace zt::platform
