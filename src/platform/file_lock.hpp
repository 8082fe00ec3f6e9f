// An exclusive lock between processes (and between threads of this one) on a lock file.
//
// Holding the lock means holding the lock file open with flock(LOCK_EX): the kernel drops it when the
// holder closes the file or dies, so a lock file left behind by an ended process never blocks. The
// file is created when missing, never written and never removed.
//
// Thread rules: acquire() blocks the calling thread (any thread) for up to its time limit; a
// FileLock may be released from any thread. Two FileLocks on one file exclude each other within a
// process exactly as across processes.
#pragma once

#include <filesystem>
#include <stop_token>

#include "core/result.hpp"
#include "platform/clock.hpp"

namespace zt::platform {

class FileLock {
 public:
  // Tries at once, then every `retry_interval` (sleeping through `clock`), and a last time when
  // `time_limit` has passed. "Held elsewhere" is retried, and so is a missing folder on the way (one
  // being created by someone else, say); then it fails with "lock.busy" {path, error}: {error} is the
  // system's text of the last attempt. Any other failure (no access, a read-only file system) fails at
  // once with "lock.failed" {path, error}. `stop` (the end's) ends the wait at the next retry with
  // "lock.busy".
  [[nodiscard]] static Result<FileLock> acquire(const std::filesystem::path& lock_file, Clock& clock,
                                                Duration time_limit, Duration retry_interval,
                                                std::stop_token stop = {});

  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

  // Releases the lock now (the destructor does the same).
  void release();
  [[nodiscard]] bool is_held() const { return fd_ >= 0; }

 private:
  explicit FileLock(int fd) : fd_(fd) {}

  int fd_ = -1;  // the open lock file; owned here and closed once
};

}  // namespace zt::platform
