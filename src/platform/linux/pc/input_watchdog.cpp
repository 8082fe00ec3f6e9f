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
#include <fstream>
#include <map>
#include <sstream>

#include "platform/linux/pc/x_connection.hpp"
#include "platform/linux/pc/xi_blocker.hpp"
#include "platform/linux/pc/xtest_input.hpp"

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

void HeldInputs::write(const std::set<std::uint16_t>& keys, const std::set<unsigned>& buttons) const {
  if (file.empty()) return;
  if (keys.empty() && buttons.empty()) {
    std::remove(file.c_str());
    return;
  }
  const auto slash = file.rfind('/');
  if (slash != std::string::npos) mkdir(file.substr(0, slash).c_str(), 0700);
  const std::string temp = file + ".tmp";
  {
    std::ofstream out(temp, std::ios::trunc);
    for (auto key : keys) out << "key " << key << '\n';
    for (auto button : buttons) out << "button " << button << '\n';
    if (!out) return;
  }
  std::rename(temp.c_str(), file.c_str());
}

void HeldInputs::take(std::set<std::uint16_t>& keys, std::set<unsigned>& buttons) const {
  if (file.empty()) return;
  std::ifstream in(file);
  if (!in) return;
  std::string what;
  unsigned code = 0;
  while (in >> what >> code) {
    if (what == "key" && code > 0 && code < 248) keys.insert(static_cast<std::uint16_t>(code));
    if (what == "button" && code > 0 && code < 256) buttons.insert(code);
  }
  in.close();
  std::remove(file.c_str());
}

}  // namespace zt::platform::x11
