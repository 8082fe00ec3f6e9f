// Sound: decoding audio held in memory to samples, and playing samples on an output device.
//
// One layer serves the speech worker and the music player. Decoding gives interleaved 32-bit float
// samples at the source's own rate and channel count; a sink takes such samples in pieces, at any
// rate and channel count (it converts to the device), and does volume, pause, position and the
// immediate stop on the samples it was fed, so every device behaves alike.
//
// Output devices are named by the sound system's own names (on PulseAudio and PipeWire, a sink's
// description); "" is the default device. No device at all is a normal state: listing gives an
// empty list and opening fails with "audio.no_device".
//
// Thread rules: every member of Audio may be called from any thread. A sink belongs to the thread
// that opened it (its owner feeds, polls and closes it); it plays on a thread of the sound system's
// own, and closing it (destroying it) silences it at once.
//
// Failure keys:
//   "audio.no_device" {error}   no output device could be opened (the sound system's text)
//   "audio.bad_data" {error}    the bytes are not audio that any decoder reads (the decoder's text)
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace zt::platform {

// Interleaved samples: frame after frame, each frame one float per channel, nominally -1..1.
struct DecodedAudio {
  std::vector<float> samples;
  int rate = 0;
  int channels = 0;

  // Whole frames in `samples`.
  [[nodiscard]] std::size_t frames() const {
    return channels > 0 ? samples.size() / static_cast<std::size_t>(channels) : 0;
  }
  [[nodiscard]] std::chrono::milliseconds duration() const {
    return rate > 0 ? std::chrono::milliseconds(static_cast<std::int64_t>(frames()) * 1000 / rate)
                    : std::chrono::milliseconds(0);
  }
};

class AudioSink {
 public:
  virtual ~AudioSink() = default;

  // Queues interleaved samples at `rate` Hz with `channels` channels behind what is queued.
  // A rate or channel count of 0 or less fails with "audio.bad_data". An empty span is nothing.
  [[nodiscard]] virtual Status append(std::span<const float> samples, int rate, int channels) = 0;
  // 1.0 plays the samples as they are; 0.0 is silent (time still passes); above 1.0 amplifies.
  // Negative values count as 0.
  virtual void set_volume(float volume) = 0;
  // A paused sink plays silence and keeps its queue and position.
  virtual void set_paused(bool paused) = 0;
  // Time played since the sink was opened or last stopped, in source time of what was queued.
  [[nodiscard]] virtual std::chrono::milliseconds position() const = 0;
  // Time still queued and not yet played.
  [[nodiscard]] virtual std::chrono::milliseconds queued() const = 0;
  // Drops everything queued; the sound stops with the device's next buffer. The position restarts at 0.
  virtual void stop() = 0;
  // True when every sample appended so far has been played (a sink that was never fed has).
  [[nodiscard]] virtual bool played_everything() const = 0;
};

// A media file decoded piece by piece, for tracks too long to hold decoded: the first audio track of
// a known codec, as interleaved floats at the track's own rate and channel count.
// Thread rules: one thread at a time.
class AudioDecoder {
 public:
  virtual ~AudioDecoder() = default;
  [[nodiscard]] virtual int rate() const = 0;
  [[nodiscard]] virtual int channels() const = 0;
  // The track's length in seconds; 0 when the file does not tell it.
  [[nodiscard]] virtual double duration() const = 0;
  // The next decoded samples; an empty vector at the end of the track (a read error ends it too).
  // Damaged packets are skipped.
  [[nodiscard]] virtual std::vector<float> next() = 0;
  // An accurate seek on the track; false (nothing changed) when the container cannot.
  virtual bool seek(double seconds) = 0;
};

class Audio {
 public:
  virtual ~Audio() = default;

  // The output devices' names, in the sound system's order; empty when there are none.
  [[nodiscard]] virtual std::vector<std::string> list_output_device_names() = 0;
  // Opens the output device whose name equals `name` exactly (byte for byte) when `name` is not
  // empty and such a device is listed; otherwise (also when the list cannot be read) the default
  // device. Fails with "audio.no_device".
  [[nodiscard]] virtual Result<std::unique_ptr<AudioSink>> open_output(const std::string& name) = 0;
  // Decodes a whole file held in memory. A WAV header ("RIFF" ... "WAVE") is read as WAV; anything
  // else is probed. Fails with "audio.bad_data".
  [[nodiscard]] virtual Result<DecodedAudio> decode_audio(std::string_view bytes) = 0;
  // Opens a media file for decoding piece by piece; `extension` ("m4a", "webm", ...) helps the probe.
  // Fails with "audio.open_failed" {error} (the system's text), "audio.bad_data" {error} (the probe's),
  // "audio.no_audio" (no track of a known codec) or "audio.codec" {error} (the decoder's).
  [[nodiscard]] virtual Result<std::unique_ptr<AudioDecoder>> open_decoder(const std::filesystem::path& path,
                                                                           std::string_view extension) = 0;
};

}  // namespace zt::platform
