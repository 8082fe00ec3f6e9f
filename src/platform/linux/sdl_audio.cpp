/*
 * Appended samples go through an SDL audio stream, which converts them to the device's rate and
 * channel count, and land in a float buffer that the device callback reads from. The sink's own
 * mutex guards that buffer, the converter and the played-frame count, while volume and pause are
 * atomics. A separate process-wide lock covers starting the subsystem and listing, opening and
 * closing devices. Decoding is handed straight to the FFmpeg helpers and uses none of this state.
 */
#include "platform/linux/sdl_audio.hpp"

#include <SDL2/SDL.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "platform/linux/ffmpeg_decode.hpp"

namespace zt::platform {

namespace {

// SDL's audio calls (start, list, open, close) are made under this one lock: its device list and
// driver state are process-wide.
std::mutex& sdl_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::unexpected<Fail> no_device(std::string error) {
  if (error.empty()) error = "no audio device";
  return fail("audio.no_device", {{"error", std::move(error)}});
}

struct StreamCloser {
  void operator()(SDL_AudioStream* stream) const { SDL_FreeAudioStream(stream); }
};
using StreamPtr = std::unique_ptr<SDL_AudioStream, StreamCloser>;

class SdlSink final : public AudioSink {
 public:
  SdlSink() = default;
  SdlSink(const SdlSink&) = delete;
  SdlSink& operator=(const SdlSink&) = delete;

  ~SdlSink() override {
    // The callback takes only mutex_, never this lock, so waiting for it while holding the SDL
    // lock cannot deadlock.
    std::lock_guard sdl(sdl_mutex());
    // Waits for a running callback to return; none runs afterwards.
    if (device_ != 0) SDL_CloseAudioDevice(device_);
  }

  // Opens the device (nullptr: the default). The callback runs from here on, playing silence until
  // something is appended.
  Status open(const char* name) {
    SDL_AudioSpec want{};
    want.freq = 48000;
    want.format = AUDIO_F32SYS;
    want.channels = 2;
    // About 21 ms at 48 kHz: a stop is heard within one such buffer.
    want.samples = 1024;
    want.callback = &SdlSink::callback;
    want.userdata = this;
    SDL_AudioSpec have{};
    device_ = SDL_OpenAudioDevice(name, 0, &want, &have,
                                  SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE);
    if (device_ == 0) return no_device(SDL_GetError());
    // SDL opens a device paused, so both values are in place before the callback first divides by
    // channels_. The device may have changed them from what was asked; the sample format may not
    // change.
    rate_ = have.freq;
    channels_ = have.channels;
    SDL_PauseAudioDevice(device_, 0);
    return ok();
  }

  Status append(std::span<const float> samples, int rate, int channels) override {
    if (rate <= 0 || channels <= 0 || channels > 8)
      return fail("audio.bad_data", {{"error", "bad sample format"}});
    if (samples.empty()) return ok();
    std::lock_guard lock(mutex_);
    if (!stream_ || rate != in_rate_ || channels != in_channels_) {
      // Pushes the old converter's tail into the buffer before that converter is replaced, so the
      // end of the earlier sound still plays, ahead of the new samples.
      flush_stream_locked();
      stream_.reset(SDL_NewAudioStream(AUDIO_F32SYS, static_cast<Uint8>(channels), rate, AUDIO_F32SYS,
                                       static_cast<Uint8>(channels_), rate_));
      if (!stream_) return fail("audio.bad_data", {{"error", SDL_GetError()}});
      in_rate_ = rate;
      in_channels_ = channels;
    }
    // Only whole frames are put in: 7 samples of stereo become 6, and the odd one is dropped.
    const std::size_t whole = samples.size() - samples.size() % static_cast<std::size_t>(channels);
    if (SDL_AudioStreamPut(stream_.get(), samples.data(), static_cast<int>(whole * sizeof(float))) != 0) {
      return fail("audio.bad_data", {{"error", SDL_GetError()}});
    }
    unflushed_ = true;
    take_converted_locked();
    return ok();
  }

  void set_volume(float volume) override { volume_.store(std::max(volume, 0.0f)); }
  void set_paused(bool paused) override { paused_.store(paused); }

  // Counts frames the callback has taken since the last stop(), so it stands still during a pause
  // or when the buffer runs dry.
  std::chrono::milliseconds position() const override {
    std::lock_guard lock(mutex_);
    return frames_to_ms(played_frames_);
  }

  std::chrono::milliseconds queued() const override {
    std::lock_guard lock(mutex_);
    // Both amounts are already in the device's format, hence the division by channels_, not
    // in_channels_.
    std::size_t samples = buffer_.size() - read_at_;
    if (stream_) samples += static_cast<std::size_t>(SDL_AudioStreamAvailable(stream_.get())) / sizeof(float);
    return frames_to_ms(samples / static_cast<std::size_t>(channels_));
  }

  // Volume, pause and the converter itself stay, so a following append in the same format reuses
  // the emptied converter.
  void stop() override {
    std::lock_guard lock(mutex_);
    buffer_.clear();
    read_at_ = 0;
    played_frames_ = 0;
    if (stream_) SDL_AudioStreamClear(stream_.get());
    unflushed_ = false;
  }

  // Has a side effect despite being const: the call that finds the buffer drained flushes the
  // converter, and returns false if that brought out a tail. A later call returns true once the
  // tail has played.
  bool played_everything() const override {
    std::lock_guard lock(mutex_);
    if (read_at_ < buffer_.size()) return false;
    // The converter keeps a short tail until it is flushed: once the rest has played, let it out.
    if (unflushed_) {
      flush_stream_locked();
      return read_at_ >= buffer_.size();
    }
    return true;
  }

 private:
  std::chrono::milliseconds frames_to_ms(std::size_t frames) const {
    // Widened to 64 bits and multiplied before dividing, so short lengths survive: 1024 frames at
    // 48000 Hz give 21 ms.
    return std::chrono::milliseconds(static_cast<std::int64_t>(frames) * 1000 / rate_);
  }

  void flush_stream_locked() const {
    if (!stream_) return;
    SDL_AudioStreamFlush(stream_.get());
    unflushed_ = false;
    take_converted_locked();
  }

  void take_converted_locked() const {
    const int available = SDL_AudioStreamAvailable(stream_.get());
    if (available <= 0) return;
    // Drop what was played before growing the buffer.
    if (read_at_ > 0 && read_at_ == buffer_.size()) {
      buffer_.clear();
      read_at_ = 0;
    } else if (read_at_ > buffer_.size() / 2) {
      // Waiting until more than half is played keeps the move cheap: with 600 of 1000 samples
      // read, 400 move to the front and read_at_ restarts at 0.
      buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(read_at_));
      read_at_ = 0;
    }
    const std::size_t before = buffer_.size();
    buffer_.resize(before + static_cast<std::size_t>(available) / sizeof(float));
    const int got = SDL_AudioStreamGet(stream_.get(), buffer_.data() + before, available);
    // Trims the buffer to what was really delivered; an error (-1) counts as 0 and restores the
    // earlier size.
    buffer_.resize(before + static_cast<std::size_t>(std::max(got, 0)) / sizeof(float));
  }

  static void callback(void* userdata, Uint8* out, int length) {
    static_cast<SdlSink*>(userdata)->fill(reinterpret_cast<float*>(out),
                                          static_cast<std::size_t>(length) / sizeof(float));
  }

  // Silence is written first, so a pause or a short buffer needs no further handling. With room
  // for 2048 samples in stereo and 500 left, 500 are copied, 1548 stay silent and played_frames_
  // grows by 250.
  void fill(float* out, std::size_t count) {
    std::fill(out, out + count, 0.0f);
    if (paused_.load()) return;
    const float volume = volume_.load();
    std::lock_guard lock(mutex_);
    const std::size_t n = std::min(count, buffer_.size() - read_at_);
    const float* from = buffer_.data() + read_at_;
    for (std::size_t i = 0; i < n; ++i) out[i] = from[i] * volume;
    read_at_ += n;
    played_frames_ += n / static_cast<std::size_t>(channels_);
  }

  SDL_AudioDeviceID device_ = 0;
  int rate_ = 48000;
  int channels_ = 2;
  std::atomic<float> volume_{1.0f};
  std::atomic<bool> paused_{false};

  // Between the owner and the callback.
  mutable std::mutex mutex_;
  mutable std::vector<float> buffer_;
  mutable std::size_t read_at_ = 0;
  mutable StreamPtr stream_;
  mutable bool unflushed_ = false;
  int in_rate_ = 0;
  int in_channels_ = 0;
  std::size_t played_frames_ = 0;
};

// With the SDL lock held: starts the audio subsystem when it is not running; false when no driver
// starts.
bool start_locked(bool& started) {
  if (started) return true;
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
  started = true;
  return true;
}

std::vector<std::string> names_locked() {
  std::vector<std::string> names;
  // A negative count, SDL's sign that the devices can't be listed, skips the loop and gives an
  // empty list.
  const int count = SDL_GetNumAudioDevices(0);
  for (int i = 0; i < count; ++i) {
    if (const char* name = SDL_GetAudioDeviceName(i, 0)) names.emplace_back(name);
  }
  return names;
}

}  // namespace

SdlAudio::~SdlAudio() {
  std::lock_guard sdl(sdl_mutex());
  // SDL counts subsystem starts, so this undoes just the one start made by this object.
  if (started_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

std::vector<std::string> SdlAudio::list_output_device_names() {
  std::lock_guard sdl(sdl_mutex());
  if (!start_locked(started_)) return {};
  return names_locked();
}

Result<std::unique_ptr<AudioSink>> SdlAudio::open_output(const std::string& name) {
  // Created before the lock is taken, so on a failed open the lock is released first; the sink's
  // destructor locks the same non-recursive mutex and would otherwise deadlock.
  auto sink = std::make_unique<SdlSink>();
  std::lock_guard sdl(sdl_mutex());
  if (!start_locked(started_)) return no_device(SDL_GetError());
  const char* device = nullptr;
  std::vector<std::string> names;
  if (!name.empty()) {
    names = names_locked();
    // A name that is not listed leaves device null, so the default device is opened instead of
    // failing.
    if (std::ranges::find(names, name) != names.end()) device = name.c_str();
  }
  ZT_TRY(sink->open(device));
  return std::unique_ptr<AudioSink>(std::move(sink));
}

Result<DecodedAudio> SdlAudio::decode_audio(std::string_view bytes) {
  return ffmpeg_decode_audio(bytes);
}

Result<std::unique_ptr<AudioDecoder>> SdlAudio::open_decoder(const std::filesystem::path& path,
                                                             std::string_view extension) {
  return ffmpeg_open_decoder(path, extension);
}

}  // namespace zt::platform
