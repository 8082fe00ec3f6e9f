// The native player: a thread of its own that owns the PC's sound output. It takes NativeCommands,
// decodes the loaded track piece by piece into a sink, and reports progress (every 0.5 s while
// playing, every second while paused), the end and failures, as the player page does. A pause of
// more than a minute gives the sound device back and keeps the position.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "codec/json/value.hpp"
#include "music/native.hpp"
#include "platform/audio.hpp"
#include "platform/clock.hpp"

namespace zt::music {

struct NativePlayer {
  bool loaded = false;
  std::uint64_t n = 0;
  std::optional<std::filesystem::path> path;
  std::uint8_t volume = 70;
  bool muted = false;
  bool pending_start = false;
  double resume_pos = 0;
  double duration = 0;
  std::unique_ptr<platform::AudioSink> sink;  // the open device and the playing sound
  std::unique_ptr<platform::AudioDecoder> decoder;
  bool decoder_done = false;
  double base_pos = 0;  // the track position at the sink's position 0
  bool paused = false;
  std::optional<platform::MonotonicTime> paused_since;
  bool ended_reported = false;
};

// 0 when muted, else (min(volume, 100) / 100)².
[[nodiscard]] float native_loudness(std::uint8_t volume, bool muted);

using NativeReport = std::function<void(const json::Value& report)>;

// The thread body; returns when every sender has closed the channel.
void music_player_thread(NativeSender& commands, platform::Audio& audio, platform::Clock& clock,
                         const NativeReport& report);

// Starts the thread and gives its channel; the audio, the clock and `report` must outlive it. The
// thread ends once the channel is closed (NativeSender::close), joined by the returned handle.
struct NativePlayerThread {
  std::shared_ptr<NativeSender> sender;
  std::thread thread;
};
[[nodiscard]] NativePlayerThread spawn_music_player(platform::Audio& audio, platform::Clock& clock,
                                                    NativeReport report);

// Starts the loaded file at `start` seconds; the error text (translated) on failure.
[[nodiscard]] std::optional<std::string> start_native_playback(NativePlayer& player, platform::Audio& audio,
                                                               double start);
void stop_native_output(NativePlayer& player);

}  // namespace zt::music
