#include "platform/linux/pc/posix_processes.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "core/start_thread.hpp"

extern char** environ;

namespace zt::platform::linux_proc {
namespace {

class PidfdHold final : public ProcessHold {
 public:
  explicit PidfdHold(int fd) : fd_(fd) {}
  ~PidfdHold() override { close(fd_); }
  PidfdHold(const PidfdHold&) = delete;
  PidfdHold& operator=(const PidfdHold&) = delete;

  bool is_running() override {
    // A pidfd turns readable when its process has ended.
    pollfd ready{.fd = fd_, .events = POLLIN, .revents = 0};
    return poll(&ready, 1, 0) == 0;
  }
  void terminate(bool force) override {
    (void)syscall(SYS_pidfd_send_signal, fd_, force ? SIGKILL : SIGTERM, nullptr, 0U);
  }

 private:
  int fd_;
};

bool is_executable_file(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::optional<std::string> PosixProcesses::find_executable(std::string_view name) {
  if (name.empty()) return std::nullopt;
  const std::string wanted(name);
  if (wanted.find('/') != std::string::npos) {
    if (is_executable_file(wanted)) return wanted;
    return std::nullopt;
  }
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    const auto colon = dirs.find(':');
    std::string dir(dirs.substr(0, colon));
    if (dir.empty()) dir = ".";
    const std::string candidate = dir + "/" + wanted;
    if (is_executable_file(candidate)) return candidate;
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

std::expected<std::int64_t, std::string> PosixProcesses::spawn(const std::string& file,
                                                               const std::vector<std::string>& argv,
                                                               const std::string& folder) {
  std::vector<std::string> owned = argv;
  std::vector<char*> args;
  for (auto& a : owned) args.push_back(a.data());
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // A started program is the streamer's, not ours: its own session, default signal handling and
  // no blocked signals inherited from our threads.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, file.c_str(), &actions, &attributes, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (rc != 0) return std::unexpected(std::string(std::strerror(rc)));
  // Nobody waits for the program; a thread reaps it so that it leaves no zombie behind. It is let
  // go rather than owned: the program is the streamer's and may outlive ours, so nothing could join
  // it at our end, and it touches nothing but the number. Without a thread the program still runs
  // and is reaped when ours ends.
  auto reaper = start_thread("zt-reap", [pid] {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  });
  if (reaper) {
    reaper->detach();
  } else {
    std::fprintf(stderr, "processes: no thread to reap %d: %s\n", static_cast<int>(pid),
                 reaper.error().c_str());
  }
  return pid;
}

bool PosixProcesses::is_running(std::int64_t pid) {
  if (pid <= 0) return false;
  return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

void PosixProcesses::terminate(std::int64_t pid, bool force) {
  if (pid <= 0) return;
  kill(static_cast<pid_t>(pid), force ? SIGKILL : SIGTERM);
}

std::unique_ptr<ProcessHold> PosixProcesses::hold(std::int64_t pid) {
  if (pid <= 0) return nullptr;
  const long fd = syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0U);
  if (fd < 0) return nullptr;  // gone (or a kernel without pidfds: then nothing is signalled)
  return std::make_unique<PidfdHold>(static_cast<int>(fd));
}

std::int64_t PosixProcesses::own_pid() {
  return getpid();
}

}  // namespace zt::platform::linux_proc
