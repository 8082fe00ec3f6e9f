#include "platform/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "platform/files.hpp"
#include "platform/linux/unique_fd.hpp"

namespace zt::platform {
namespace {

// One attempt: the open lock file with the lock taken, or the errno of what went wrong.
std::expected<UniqueFd, int> try_lock(const std::filesystem::path& lock_file) {
  UniqueFd fd(::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!fd.is_open()) return std::unexpected(errno);
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EINTR) return std::unexpected(errno);
  }
  return fd;
}

}  // namespace

Result<FileLock> FileLock::acquire(const std::filesystem::path& lock_file, Clock& clock, Duration time_limit,
                                   Duration retry_interval, std::stop_token stop) {
  const MonotonicTime deadline = clock.now() + time_limit;
  for (;;) {
    std::expected<UniqueFd, int> attempt = try_lock(lock_file);
    if (attempt) return FileLock(attempt->release());
    // Held elsewhere, or a folder on the way still being made by another writer, passes with time;
    // a file that cannot be opened (no access, a read-only disk) never does: waiting would only
    // hide the reason.
    const int error_number = attempt.error();
    if (error_number != EWOULDBLOCK && error_number != ENOENT) {
      return fail("lock.failed", {{"path", path_text(lock_file)}, {"error", error_text(error_number)}});
    }
    const Duration left = deadline - clock.now();
    if (left <= Duration::zero() || stop.stop_requested()) {
      return fail("lock.busy", {{"path", path_text(lock_file)}, {"error", error_text(attempt.error())}});
    }
    // The last sleep is cut to the deadline, so the last attempt is made right at the limit.
    clock.sleep_for(std::min(retry_interval, left));
  }
}

FileLock::FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FileLock::~FileLock() {
  release();
}

void FileLock::release() {
  // Closing the file drops the flock; no explicit LOCK_UN is needed.
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

}  // namespace zt::platform
