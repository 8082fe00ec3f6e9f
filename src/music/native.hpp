// The commands of the native player thread, and the channel that carries them.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <variant>

#include "platform/clock.hpp"

namespace zt::music {

struct NativeLoad {
  std::filesystem::path path;
  std::uint64_t n = 0;
  std::uint8_t volume = 70;
  bool muted = false;
  double start = 0.0;  // seconds; where a track that moved from another output goes on
  friend bool operator==(const NativeLoad&, const NativeLoad&) = default;
};
struct NativePlay {
  friend bool operator==(NativePlay, NativePlay) = default;
};
struct NativePause {
  friend bool operator==(NativePause, NativePause) = default;
};
struct NativeSeek {
  double position = 0;  // seconds
  friend bool operator==(NativeSeek, NativeSeek) = default;
};
struct NativeVolume {
  std::uint8_t volume = 70;
  bool muted = false;
  friend bool operator==(NativeVolume, NativeVolume) = default;
};
struct NativeStop {
  friend bool operator==(NativeStop, NativeStop) = default;
};
using NativeCommand = std::variant<NativeLoad, NativePlay, NativePause, NativeSeek, NativeVolume, NativeStop>;

// The unbounded channel to the native player thread. Thread rules: any thread sends; one receives.
class NativeSender {
 public:
  explicit NativeSender(platform::Clock& clock) : condition_(clock) {}

  // False once the receiver has gone.
  bool send(NativeCommand command);
  // The senders are done: the receiver ends once it has taken what is queued.
  void close();
  // The receiver: the next command within `timeout` (none: no limit); an empty result on a time-out,
  // `closed` set once the channel is closed and empty.
  std::optional<NativeCommand> receive(std::optional<platform::Duration> timeout, bool& closed);
  void receiver_gone();

 private:
  std::mutex mutex_;
  platform::Condition condition_;
  std::deque<NativeCommand> queue_;
  bool closed_ = false;
  bool receiver_gone_ = false;
};

// Sends one command; a failed send (the thread has ended) is ignored.
void send_to_native_player(NativeSender& sender, NativeCommand command);

}  // namespace zt::music
