// Short audio files made at test time by Debian's ffmpeg: a sine tone in a given container, so
// that tests decode and play real MP3 and WAV without keeping binary files in the repository.
#pragma once

#include <string>

namespace zt::fakes {

struct ClipSpec {
  std::string format = "mp3";  // an ffmpeg muxer name: "mp3", "wav"
  double seconds = 0.5;
  int rate = 24000;
  int channels = 1;
  int frequency = 440;
};

// The file's bytes; "" when ffmpeg is missing or failed (the test then fails on the empty clip).
// Clips are made once per process and spec.
[[nodiscard]] std::string audio_clip(const ClipSpec& spec = {});

}  // namespace zt::fakes
