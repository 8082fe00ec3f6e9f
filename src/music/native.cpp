/*
 * A mutex-guarded first-in, first-out queue hands commands from the sending threads to one
 * receiver; close() refuses new commands but leaves the queued ones to be taken, while
 * receiver_gone() discards them.
 */
#include "music/native.hpp"

namespace zt::music {

bool NativeSender::send(NativeCommand command) {
  {
    std::lock_guard lock(mutex_);
    if (receiver_gone_ || closed_) return false;
    queue_.push_back(std::move(command));
  }
  condition_.notify_one();
  return true;
}

void NativeSender::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  condition_.notify_all();
}

std::optional<NativeCommand> NativeSender::receive(std::optional<platform::Duration> timeout, bool& closed) {
  std::unique_lock lock(mutex_);
  auto ready = [this] { return !queue_.empty() || closed_; };
  if (timeout) {
    condition_.wait_for(lock, *timeout, ready);
  } else {
    condition_.wait(lock, ready);
  }
  // With two commands queued at close(), two calls return them and only the third sets `closed`.
  closed = queue_.empty() && closed_;
  if (queue_.empty()) return std::nullopt;
  NativeCommand command = std::move(queue_.front());
  queue_.pop_front();
  return command;
}

void NativeSender::receiver_gone() {
  std::lock_guard lock(mutex_);
  receiver_gone_ = true;
  queue_.clear();
}

void send_to_native_player(NativeSender& sender, NativeCommand command) {
  (void)sender.send(std::move(command));
}

}  // namespace zt::music
