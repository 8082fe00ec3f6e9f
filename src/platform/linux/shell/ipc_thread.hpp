// The one thread that runs the pages' commands, in the order they arrived.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/shell/commands.hpp"

namespace zt::platform::linux_shell {

class IpcThread {
 public:
  IpcThread();
  // Stops the thread.
  ~IpcThread();
  IpcThread(const IpcThread&) = delete;
  IpcThread& operator=(const IpcThread&) = delete;

  // Any thread but its own; idempotent. Waits for the call running, if any; calls still queued and
  // calls submitted later are dropped, which answers each with its "no answer" text.
  void stop();
  // Any thread.
  void set_dispatcher(shell::Dispatcher dispatcher);
  void submit(shell::Call call, shell::Reply reply);

 private:
  void loop();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::pair<shell::Call, shell::Reply>> calls_;
  shell::Dispatcher dispatcher_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace zt::platform::linux_shell
