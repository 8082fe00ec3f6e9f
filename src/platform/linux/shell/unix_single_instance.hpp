// One instance per user on Linux: a Unix socket that later starts connect to.
//
// The socket is "<folder>/<name>.sock", guarded by flock on "<folder>/<name>.lock": whoever holds
// the lock is the instance, and a socket left by a crashed one is replaced. The folder is the runtime
// folder ($XDG_RUNTIME_DIR: private to the user, mode 0700); without one, a folder of the user's own
// in /tmp, made 0700 and checked for its owner and mode, since anyone may make a name there first.
// A folder some other user made is never used.
//
// Both sides still check who is at the other end (SO_PEERCRED): the instance reads only from its own
// user, and a start hands its arguments only to an instance of its own user.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <thread>

#include "platform/shell/single_instance.hpp"

namespace zt::platform::linux_shell {

struct InstanceConfig {
  std::string name = "zav-tiller";
  // nullopt: $XDG_RUNTIME_DIR when it is set, else the folder under `fallback_parent`. "": that
  // folder whatever the environment says.
  std::optional<std::string> runtime_dir;
  // Where the user's own folder "<name>-<uid>" is made when there is no runtime folder.
  std::string fallback_parent = "/tmp";
};

class UnixSingleInstance final : public shell::SingleInstance {
 public:
  explicit UnixSingleInstance(InstanceConfig config = {});
  ~UnixSingleInstance() override;
  UnixSingleInstance(const UnixSingleInstance&) = delete;
  UnixSingleInstance& operator=(const UnixSingleInstance&) = delete;

  [[nodiscard]] Result<shell::Claim> claim(const shell::Handover& ours,
                                           std::function<void(shell::Handover)> on_handover) override;

 private:
  void listen_loop(std::function<void(shell::Handover)> on_handover);

  InstanceConfig config_;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  int wake_fd_ = -1;
  std::thread listener_;
};

}  // namespace zt::platform::linux_shell
