// Starts a peer program (a Python script of tests/peers) for a test and stops it afterwards.
// The peer prints "KEY value" lines on standard output (PORT, CA, ...) and exits when its standard
// input closes, so a crashed test never leaves it running.
#pragma once

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace zt::testing {

inline std::string source_dir() {
  const char* dir = std::getenv("ZT_SOURCE_DIR");
  return dir ? dir : ".";
}

class PeerProcess {
 public:
  // Runs `args` (args[0] is the program) and reads its lines until `ready_key` has been printed
  // or `timeout` passed.
  PeerProcess(std::vector<std::string> args, const std::string& ready_key,
              std::chrono::milliseconds timeout = std::chrono::milliseconds(20000)) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
    read_until(ready_key, timeout);
  }
  ~PeerProcess() {
    if (stdin_ >= 0) ::close(stdin_);
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    if (stdout_ >= 0) ::close(stdout_);
  }
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  // Writes one line to the peer's standard input (peers that take commands read them there).
  void send_line(const std::string& line) {
    std::string out = line + "\n";
    std::size_t at = 0;
    while (stdin_ >= 0 && at < out.size()) {
      ssize_t n = ::write(stdin_, out.data() + at, out.size() - at);
      if (n <= 0) return;
      at += static_cast<std::size_t>(n);
    }
  }

  // Reads the peer's lines until "KEY value" arrives with exactly that value (true), or `timeout`
  // passes (false). Later lines of other keys are kept as they come.
  bool wait_value(const std::string& key, const std::string& value,
                  std::chrono::milliseconds timeout = std::chrono::milliseconds(10000)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (value_of(key) != value) {
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !read_line(left)) return false;
    }
    return true;
  }

  // Takes in every line the peer has written so far, without waiting for more.
  void drain() {
    for (;;) {
      pollfd p{stdout_, POLLIN, 0};
      if (::poll(&p, 1, 0) <= 0 || !read_line(std::chrono::milliseconds(1000))) return;
    }
  }

  // The value printed after "KEY ", or "" when the peer never said it.
  [[nodiscard]] std::string value(const std::string& key) const { return value_of(key); }

 private:
  [[nodiscard]] std::string value_of(const std::string& key) const {
    auto it = values_.find(key);
    return it == values_.end() ? "" : it->second;
  }

  void read_until(const std::string& key, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (values_.find(key) == values_.end()) {
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !read_line(left)) return;
    }
  }

  // Reads until one whole line has been taken in; false on time-out or end of output.
  bool read_line(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{stdout_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      char c;
      if (::read(stdout_, &c, 1) != 1) return false;
      if (c != '\n') {
        line_ += c;
        continue;
      }
      auto sp = line_.find(' ');
      if (sp != std::string::npos) values_[line_.substr(0, sp)] = line_.substr(sp + 1);
      line_.clear();
      return true;
    }
  }

  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  std::map<std::string, std::string> values_;
  std::string line_;
};

}  // namespace zt::testing
