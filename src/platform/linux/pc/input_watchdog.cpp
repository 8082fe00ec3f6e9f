#include "platform/linux/pc/input_watchdog.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/linux/pc/x_connection.hpp"
#include "platform/linux/pc/xi_blocker.hpp"
#include "platform/linux/pc/xtest_input.hpp"
#include "platform/linux/private_folder.hpp"

extern char** environ;

namespace zt::platform::x11 {

InputWatchdog::InputWatchdog(std::string program) : program_(std::move(program)) {}

InputWatchdog::~InputWatchdog() {
  std::lock_guard lock(mutex_);
  if (fd_ >= 0) close(fd_);  // the watchdog gives back what is still held and ends
  if (pid_ > 0) waitpid(pid_, nullptr, 0);
}

void InputWatchdog::start_locked() {
  if (pid_ > 0 || failed_ || program_.empty()) return;
  failed_ = true;  // one try per run
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[0], 0);  // dup2 clears close-on-exec on the copy
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Its own process group, so that a terminal's Ctrl+C aimed at us leaves it to clean up.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  std::string arg0 = program_;
  char* argv[] = {arg0.data(), nullptr};
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, program_.c_str(), &actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(fds[0]);
  if (rc != 0) {
    close(fds[1]);
    return;
  }
  failed_ = false;
  pid_ = pid;
  fd_ = fds[1];
}

void InputWatchdog::tell(std::string_view line) {
  std::lock_guard lock(mutex_);
  start_locked();
  if (fd_ < 0) return;
  std::string text(line);
  text += '\n';
  // A dead watchdog must not end the program: the write fails with EPIPE, not a signal.
  static const bool ignore_sigpipe = [] { return std::signal(SIGPIPE, SIG_IGN) != SIG_ERR; }();
  (void)ignore_sigpipe;
  if (write(fd_, text.data(), text.size()) < 0) {
    close(fd_);
    fd_ = -1;
  }
}

int run_input_watchdog(int input) {
  // Opened now: at the program's death only the releases are left to send.
  auto display = open_display();
  std::map<int, int> floated;
  std::set<std::uint16_t> keys;
  std::set<unsigned> buttons;
  std::string pending;
  char buffer[512];
  while (true) {
    const ssize_t n = read(input, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(n));
    std::size_t newline;
    while ((newline = pending.find('\n')) != std::string::npos) {
      std::istringstream line(pending.substr(0, newline));
      pending.erase(0, newline + 1);
      std::string verb, what;
      line >> verb;
      if (verb == "press" || verb == "release") {
        unsigned code = 0;
        if (!(line >> what >> code)) continue;
        const bool down = verb == "press";
        if (what == "key" && code > 0 && code < 248) {
          if (down)
            keys.insert(static_cast<std::uint16_t>(code));
          else
            keys.erase(static_cast<std::uint16_t>(code));
        } else if (what == "button" && code > 0) {
          if (down)
            buttons.insert(code);
          else
            buttons.erase(code);
        }
        continue;
      }
      int id = 0, master = 0;
      line >> id;
      if (verb == "float" && (line >> master)) floated[id] = master;
      if (verb == "attach") floated.erase(id);
    }
  }
  if (floated.empty() && keys.empty() && buttons.empty()) return 0;
  if (!display) display = open_display();
  if (!display) return 1;
  Display* d = display->get();
  release_held(d, keys, buttons);
  for (const auto& [id, master] : floated) attach_if_floating(d, id, master);
  XSync(d, False);
  return 0;
}

std::string private_state_folder(const std::string& fallback_parent) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && *runtime != '\0') {
    const std::string folder = std::string(runtime) + "/zav-tiller";
    return linux_files::is_private_folder(folder) ? folder : std::string();
  }
  // The single instance's folder: a name someone else took first is passed over by both alike.
  return linux_files::private_runtime_folder(fallback_parent, "zav-tiller").value_or(std::string());
}

bool write_state_file(const std::string& file, std::string_view text) {
  const auto slash = file.rfind('/');
  if (slash != std::string::npos) mkdir(file.substr(0, slash).c_str(), 0700);
  // O_EXCL never opens what is already there, a link included. Each file has one writer in a
  // process; what stands under our name is what an earlier process of this pid left, and goes (in a
  // folder open to others, another user's is not ours to remove, and the write fails).
  const std::string temp = file + "." + std::to_string(getpid()) + ".tmp";
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = open(temp.c_str(), kFlags, 0600);
  if (fd < 0 && errno == EEXIST && unlink(temp.c_str()) == 0) fd = open(temp.c_str(), kFlags, 0600);
  if (fd < 0) return false;
  bool written = true;
  for (std::string_view rest = text; written && !rest.empty();) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) written = false;
    if (n > 0) rest.remove_prefix(static_cast<std::size_t>(n));
  }
  if (close(fd) != 0) written = false;
  if (!written || std::rename(temp.c_str(), file.c_str()) != 0) {
    unlink(temp.c_str());
    return false;
  }
  return true;
}

std::optional<std::string> read_state_file(const std::string& file) {
  const int fd = open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  std::optional<std::string> text;
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    text.emplace();
    char buffer[4096];
    for (;;) {
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) text.reset();
      if (n <= 0 || text->size() > (1U << 20)) break;
      text->append(buffer, static_cast<std::size_t>(n));
    }
  }
  close(fd);
  return text;
}

void HeldInputs::write(const std::set<std::uint16_t>& keys, const std::set<unsigned>& buttons) const {
  if (file.empty()) return;
  if (keys.empty() && buttons.empty()) {
    std::remove(file.c_str());
    return;
  }
  std::string text;
  for (auto key : keys) text += "key " + std::to_string(key) + '\n';
  for (auto button : buttons) text += "button " + std::to_string(button) + '\n';
  (void)write_state_file(file, text);
}

void HeldInputs::take(std::set<std::uint16_t>& keys, std::set<unsigned>& buttons) const {
  if (file.empty()) return;
  const std::optional<std::string> text = read_state_file(file);
  if (!text) return;
  std::istringstream in(*text);
  std::string what;
  unsigned code = 0;
  while (in >> what >> code) {
    if (what == "key" && code > 0 && code < 248) keys.insert(static_cast<std::uint16_t>(code));
    if (what == "button" && code > 0 && code < 256) buttons.insert(code);
  }
  std::remove(file.c_str());
}

}  // namespace zt::platform::x11
