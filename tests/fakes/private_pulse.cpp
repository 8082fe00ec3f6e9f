/*
 * Runs a pulseaudio child on a socket in a temporary folder and points this process's environment
 * at it. The constructor saves three variables, overwrites them and only then spawns, so the child
 * inherits the new values. ready() polls until the daemon answers, and the destructor stops it
 * before putting the variables back.
 */
#include "fakes/private_pulse.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <thread>

extern char** environ;

namespace zt::fakes {

PrivatePulse::PrivatePulse(const std::vector<std::string>& sinks) {
  for (const char* name : {"HOME", "XDG_RUNTIME_DIR", "PULSE_SERVER"}) {
    const char* value = std::getenv(name);
    // An unset variable is kept as nullopt, apart from one set to "", so that the destructor
    // unsets it again.
    saved_.push_back(Saved{name, value ? std::optional<std::string>(value) : std::nullopt});
  }
  const std::string dir = dir_.path().string();
  const std::string socket = dir + "/pulse.sock";
  ::setenv("HOME", dir.c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
  ::setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
  std::vector<std::string> args = {"pulseaudio",
                                   "-n",
                                   "--daemonize=no",
                                   "--exit-idle-time=-1",
                                   "--use-pid-file=no",
                                   "--log-target=stderr",
                                   "-L",
                                   "module-native-protocol-unix socket=" + socket + " auth-anonymous=1"};
  // Sinks are named by position: {"Headset", "Speakers"} gives sink0 and sink1 with those
  // descriptions. The text goes unescaped inside two layers of quotes, so it must contain neither
  // kind.
  for (std::size_t i = 0; i < sinks.size(); ++i) {
    args.push_back("-L");
    args.push_back("module-null-sink sink_name=sink" + std::to_string(i) +
                   " sink_properties='device.description=\"" + sinks[i] + "\"'");
  }
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  if (::posix_spawnp(&pid_, "pulseaudio", nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
}

PrivatePulse::~PrivatePulse() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  for (const Saved& saved : saved_) {
    if (saved.value) {
      ::setenv(saved.name.c_str(), saved.value->c_str(), 1);
    } else {
      ::unsetenv(saved.name.c_str());
    }
  }
}

bool PrivatePulse::ready() const {
  if (pid_ <= 0) return false;
  // pactl inherits PULSE_SERVER and so asks this daemon; 200 tries 50 ms apart give the 10 s, plus
  // pactl's own run time.
  for (int i = 0; i < 200; ++i) {
    if (std::system("pactl info >/dev/null 2>&1") == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

}  // namespace zt::fakes
