// A PulseAudio server of the test's own, with two null sinks described "Tiller Test" and "Other",
// reached through PULSE_SERVER (set in this process's environment, so SDL and pactl find it).
// The server stops with the object.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/fake/temp_dir.hpp"

extern char** environ;

namespace zt::fakes {

// A private PulseAudio with one null sink described "Tiller Test".
class PrivatePulse {
 public:
  PrivatePulse() {
    const std::string dir = dir_.path().string();
    socket_ = dir + "/pulse.sock";
    ::setenv("HOME", dir.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    ::setenv("PULSE_SERVER", ("unix:" + socket_).c_str(), 1);
    std::vector<std::string> args = {
        "pulseaudio",
        "-n",
        "--daemonize=no",
        "--exit-idle-time=-1",
        "--use-pid-file=no",
        "--log-target=stderr",
        "-L",
        "module-native-protocol-unix socket=" + socket_ + " auth-anonymous=1",
        "-L",
        "module-null-sink sink_name=tiller_test sink_properties='device.description=\"Tiller Test\"'",
        "-L",
        "module-null-sink sink_name=other sink_properties='device.description=\"Other\"'"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, "pulseaudio", nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
  }
  ~PrivatePulse() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  // Waits until pactl answers.
  bool ready() const {
    for (int i = 0; i < 200; ++i) {
      if (std::system("pactl info >/dev/null 2>&1") == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  // The name of the sink that the first playing stream is on, "" while none plays.
  static std::string playing_on() {
    auto column = [](const std::string& command, std::size_t index) {
      std::vector<std::vector<std::string>> rows;
      if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char line[1024];
        while (std::fgets(line, sizeof line, pipe)) {
          std::vector<std::string> row;
          std::stringstream fields(line);
          for (std::string field; std::getline(fields, field, '\t');) row.push_back(field);
          if (row.size() > index) rows.push_back(row);
        }
        ::pclose(pipe);
      }
      return rows;
    };
    const auto inputs = column("pactl list short sink-inputs 2>/dev/null", 1);
    if (inputs.empty()) return "";
    for (const auto& sink : column("pactl list short sinks 2>/dev/null", 1)) {
      if (sink[0] == inputs.front()[1]) return sink[1];
    }
    return "";
  }

 private:
  platform::fake::TempDir dir_;
  std::string socket_;
  pid_t pid_ = -1;
};

}  // namespace zt::fakes
