/*
 * Runs queued calls one at a time on a thread of its own. submit queues a call with its reply,
 * loop hands the oldest to the dispatcher, and stop ends the loop; one mutex guards the queue, the
 * dispatcher and the stop flag.
 */
#include "platform/linux/shell/ipc_thread.hpp"

#include <pthread.h>

#include <exception>

namespace zt::platform::linux_shell {

// thread_ is declared last, so the mutex, queue and flag exist before loop first touches them.
IpcThread::IpcThread() : thread_([this] { loop(); }) {}

IpcThread::~IpcThread() {
  stop();
}

void IpcThread::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  // A thread cannot join itself, hence the id check; after a join, joinable is false and a second
  // stop passes through.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void IpcThread::set_dispatcher(shell::Dispatcher dispatcher) {
  std::lock_guard lock(mutex_);
  dispatcher_ = std::move(dispatcher);
}

void IpcThread::submit(shell::Call call, shell::Reply reply) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;  // `reply` answers its failure on the way out
    calls_.emplace_back(std::move(call), std::move(reply));
  }
  wake_.notify_one();
}

void IpcThread::loop() {
  pthread_setname_np(pthread_self(), "ipc");
  while (true) {
    std::pair<shell::Call, shell::Reply> next{shell::Call{}, shell::Reply("", nullptr)};
    shell::Dispatcher dispatcher;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || !calls_.empty(); });
      if (stopping_) {
        // Dropping a Reply answers it, and that must not run with the mutex held.
        auto dropped = std::move(calls_);
        lock.unlock();
        return;
      }
      next = std::move(calls_.front());
      calls_.pop_front();
      // A copy, so the call runs unlocked and set_dispatcher can replace the original meanwhile.
      dispatcher = dispatcher_;
    }
    auto& [call, reply] = next;
    bool handled = false;
    try {
      handled = dispatcher && dispatcher(call, reply);
    } catch (const std::exception& e) {
      // One broken command must not end the channel for every later call.
      reply.fail("Command " + call.command + " failed: " + e.what());
      handled = true;
    }
    if (!handled && !reply.answered()) reply.fail(shell::command_not_found_text(call.command));
  }
}

}  // namespace zt::platform::linux_shell
