/*
 * Starts window programs for tests on a real X display and makes sure they are gone afterwards.
 * The constructor spawns the program with its standard output on a pipe, reads the window id from
 * the line it prints, then polls the root window's properties until the window manager lists that
 * window. The destructor kills and reaps the child unless a successful wait has already collected
 * it. Setup failures are thrown as runtime errors, so a test does not go on with half a desktop.
 */
#include "platform/linux/pc/testing/x_desktop.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "platform/linux/pc/x_connection.hpp"

extern char** environ;

namespace zt::platform::x11::testing {
namespace {

template <typename T>
std::unique_ptr<T> must(Result<std::unique_ptr<T>> r) {
  if (!r) throw std::runtime_error("X facility unavailable: " + r.error().key);
  return std::move(*r);
}

// Whether the window manager has the window in its client list; true when no window manager runs.
bool managed(Display* d, Window window) {
  const Window root = DefaultRootWindow(d);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, left = 0;
  unsigned char* data = nullptr;
  const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
  if (XGetWindowProperty(d, root, check, 0, 1, False, XA_WINDOW, &type, &format, &count, &left, &data) !=
      Success) {
    return true;
  }
  // A property that does not exist still yields Success, but with no items, so the count is what
  // tells whether a window manager has announced itself.
  const bool wm = data != nullptr && count == 1;
  if (data != nullptr) XFree(data);
  if (!wm) return true;
  data = nullptr;
  const Atom clients = XInternAtom(d, "_NET_CLIENT_LIST", False);
  if (XGetWindowProperty(d, root, clients, 0, 4096, False, XA_WINDOW, &type, &format, &count, &left, &data) !=
          Success ||
      data == nullptr) {
    return false;
  }
  bool found = false;
  // Xlib delivers format 32 items as C longs, even where a long has 64 bits; reading them as
  // 32-bit integers would misplace the ids.
  const auto* ids = reinterpret_cast<const unsigned long*>(data);
  for (unsigned long i = 0; i < count && !found; ++i) found = ids[i] == window;
  XFree(data);
  return found;
}

}  // namespace

std::string read_line_starting(int fd, std::string_view prefix) {
  std::string line;
  char c = 0;
  // Reading one byte at a time leaves whatever follows the wanted line in the descriptor for a
  // later reader.
  while (read(fd, &c, 1) == 1) {
    if (c != '\n') {
      line += c;
      continue;
    }
    if (line.starts_with(prefix)) return line;
    line.clear();  // a library's chatter, not the program's answer
  }
  return line;
}

XDesktop::XDesktop(const std::string& watchdog, const std::string& state_file)
    : pc(must(LinuxPc::create(watchdog, state_file, state_file + ".held"))) {}

TestProgram::TestProgram(const std::string& program, const std::vector<std::string>& args) {
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<std::string> owned{program};
  owned.insert(owned.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // Our copy of the write end must be closed before reading: while it stays open, a child that
  // dies silently never produces end of stream and the read would block forever.
  close(out[1]);
  if (rc != 0) throw std::runtime_error("spawn " + program);
  std::string line = read_line_starting(out[0], "ready ");
  close(out[0]);
  if (!line.starts_with("ready ")) throw std::runtime_error("test window did not start: " + line);
  // The prefix is six characters long, so "ready 4194305" gives window 4194305.
  window_ = std::stoul(line.substr(6));
  // Let the window manager manage it (its frame, the client list) before the test goes on.
  if (auto display = open_display()) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    // Running out of time is not an error here; the constructor carries on with the window
    // unlisted.
    while (!managed(display->get(), window_) && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // Its frame and first placement settle just after.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

TestProgram::~TestProgram() {
  // Once reaped, the pid may belong to another process, so it must not be signalled again.
  if (reaped_) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}

bool TestProgram::wait_exit(std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      reaped_ = true;
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

std::string copy_program(const std::string& source, const std::string& name) {
  namespace fs = std::filesystem;
  // Our pid in the folder name keeps test processes that run at the same time from overwriting
  // each other's copies.
  const fs::path folder = fs::temp_directory_path() / ("zt-programs-" + std::to_string(getpid()));
  fs::create_directories(folder);
  const fs::path target = folder / name;
  fs::copy_file(source, target, fs::copy_options::overwrite_existing);
  fs::permissions(target, fs::perms::owner_all);
  return target.string();
}

}  // namespace zt::platform::x11::testing
