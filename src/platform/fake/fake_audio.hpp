// The test sound facility: devices as the test lists them, sinks that record what they were given
// and when (on the test's clock), and decoding as the test scripts it.
//
// A fake sink "plays" in clock time: from the first append, it plays one second of audio per second
// of the clock while it is not paused, so a test on a fake clock decides when a phrase has played.
// Its record outlives it, so the test reads what a closed sink was given.
//
// Decoding answers from the table set with decode_as() or from the decoder set with decode_with();
// bytes that neither knows are a test failure (and "audio.bad_data").
//
// Thread rules: any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio.hpp"
#include "platform/clock.hpp"

namespace zt::platform::fake {

// What one sink was given, in order.
struct SinkRecord {
  struct Append {
    MonotonicTime at;
    std::size_t samples = 0;
    int rate = 0;
    int channels = 0;
    float volume = 0;  // the sink's volume when the samples arrived
    float first_sample = 0;
  };

  std::string asked;   // the name open_output was given
  std::string device;  // the device it opened ("" the default)
  std::vector<Append> appends;
  std::vector<float> volumes;  // every set_volume, in order
  std::optional<MonotonicTime> stopped_at;
  std::optional<MonotonicTime> closed_at;
};

class FakeAudio final : public Audio {
 public:
  explicit FakeAudio(Clock& clock) : clock_(clock) {}

  [[nodiscard]] std::vector<std::string> list_output_device_names() override;
  [[nodiscard]] Result<std::unique_ptr<AudioSink>> open_output(const std::string& name) override;
  [[nodiscard]] Result<DecodedAudio> decode_audio(std::string_view bytes) override;
  // Files are opened by the decoder given to open_files_with (tests hand in the real one); without
  // one, "audio.open_failed".
  [[nodiscard]] Result<std::unique_ptr<AudioDecoder>> open_decoder(const std::filesystem::path& path,
                                                                   std::string_view extension) override;
  using FileDecoder =
      std::function<Result<std::unique_ptr<AudioDecoder>>(const std::filesystem::path&, std::string_view)>;
  void open_files_with(FileDecoder decoder);

  // The devices listed; the first one is the default. With none, opening fails with
  // "audio.no_device" {error: "no audio device"}.
  void set_devices(std::vector<std::string> names);
  void fail_next_open(Fail failure);
  void decode_as(std::string bytes, DecodedAudio audio);
  void decode_with(std::function<Result<DecodedAudio>(std::string_view)> decoder);

  // Every sink opened so far, oldest first: copies of their records as they stand now.
  [[nodiscard]] std::vector<std::shared_ptr<const SinkRecord>> sinks() const;
  // Blocks in real time (at most `limit`) until `count` sinks have been opened.
  [[nodiscard]] bool await_sinks(std::size_t count,
                                 std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  // Blocks in real time until the newest sink is closed (or `limit`).
  [[nodiscard]] bool await_closed(std::size_t count,
                                  std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  [[nodiscard]] std::size_t open_calls() const;

 private:
  friend class FakeSink;
  void changed();

  Clock& clock_;
  FileDecoder file_decoder_;  // under mutex_
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> devices_{"Fake Output"};
  std::deque<Fail> open_failures_;
  std::map<std::string, DecodedAudio, std::less<>> decodes_;
  std::function<Result<DecodedAudio>(std::string_view)> decoder_;
  std::vector<std::shared_ptr<SinkRecord>> sinks_;
  std::size_t open_calls_ = 0;
};

}  // namespace zt::platform::fake
