/*
 * Simulates sound output by arithmetic: a sink works out how far it has played from the clock and
 * the length of the audio appended. open_output() makes a SinkRecord shared by the sink and
 * sinks_, so what the sink writes there can still be read after it closes. Sinks and FakeAudio use
 * the same mutex_, which is not recursive. changed() locks it to wake the await calls, so callers
 * must leave their own locked block first.
 */
#include "platform/fake/fake_audio.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace zt::platform::fake {

class FakeSink final : public AudioSink {
 public:
  FakeSink(FakeAudio& audio, std::shared_ptr<SinkRecord> record)
      : audio_(audio), record_(std::move(record)) {}

  ~FakeSink() override {
    {
      std::lock_guard lock(audio_.mutex_);
      record_->closed_at = audio_.clock_.now();
    }
    audio_.changed();
  }

  Status append(std::span<const float> samples, int rate, int channels) override {
    if (rate <= 0 || channels <= 0) return fail("audio.bad_data", {{"error", "bad sample format"}});
    if (samples.empty()) return ok();
    {
      std::lock_guard lock(audio_.mutex_);
      // Must come before queued_ grows. If 1 s was queued and the next append comes 5 s later,
      // played_ settles at 1 s and the new audio starts from now; otherwise the idle 4 s would
      // count as playing it.
      settle_locked();
      const MonotonicTime now = audio_.clock_.now();
      record_->appends.push_back({now, samples.size(), rate, channels, volume_, samples.front()});
      if (!started_) {
        started_ = true;
        since_ = now;
      }
      // Samples are interleaved, so 96,000 samples in 2 channels at 48,000 Hz are 48,000 frames,
      // or 1 s. The integer division drops an incomplete last frame.
      queued_ += std::chrono::duration_cast<Duration>(std::chrono::duration<double>(
          static_cast<double>(samples.size() / static_cast<std::size_t>(channels)) / rate));
    }
    audio_.changed();
    return ok();
  }

  void set_volume(float volume) override {
    std::lock_guard lock(audio_.mutex_);
    volume_ = std::max(volume, 0.0f);
    record_->volumes.push_back(volume_);
  }

  void set_paused(bool paused) override {
    std::lock_guard lock(audio_.mutex_);
    // Settles under the old paused_ value: pausing keeps the time played until now, and resuming
    // moves since_ forward so the paused time is not counted.
    settle_locked();
    paused_ = paused;
  }

  std::chrono::milliseconds position() const override {
    std::lock_guard lock(audio_.mutex_);
    return std::chrono::duration_cast<std::chrono::milliseconds>(played_locked());
  }

  std::chrono::milliseconds queued() const override {
    std::lock_guard lock(audio_.mutex_);
    // Cannot go negative, because played_locked() is capped at queued_.
    return std::chrono::duration_cast<std::chrono::milliseconds>(queued_ - played_locked());
  }

  // Drops the queue and returns the position to zero, but keeps the volume and the paused state.
  // The next append starts the timing afresh.
  void stop() override {
    {
      std::lock_guard lock(audio_.mutex_);
      record_->stopped_at = audio_.clock_.now();
      started_ = false;
      played_ = Duration::zero();
      queued_ = Duration::zero();
    }
    audio_.changed();
  }

  // Also true before the first append and after stop(), when both times are zero.
  bool played_everything() const override {
    std::lock_guard lock(audio_.mutex_);
    return played_locked() >= queued_;
  }

 private:
  // Played time up to now, capped at what was queued.
  Duration played_locked() const {
    Duration played = played_;
    if (started_ && !paused_) played += audio_.clock_.now() - since_;
    return std::min(played, queued_);
  }
  // Folds the time played so far into played_, so a pause or a new append starts from now.
  void settle_locked() {
    played_ = played_locked();
    since_ = audio_.clock_.now();
  }

  // Held by reference, and the destructor still locks its mutex, so the FakeAudio must outlive its
  // sinks.
  FakeAudio& audio_;
  std::shared_ptr<SinkRecord> record_;
  float volume_ = 1.0f;
  bool paused_ = false;
  bool started_ = false;
  MonotonicTime since_{};
  Duration played_{};
  Duration queued_{};
};

std::vector<std::string> FakeAudio::list_output_device_names() {
  std::lock_guard lock(mutex_);
  return devices_;
}

// Counts the call first, so failed opens show in open_calls(). A scripted failure comes before the
// check for devices, and neither failure adds a record. A name that is not listed still opens,
// with the record's device left empty.
Result<std::unique_ptr<AudioSink>> FakeAudio::open_output(const std::string& name) {
  std::shared_ptr<SinkRecord> record;
  {
    std::lock_guard lock(mutex_);
    ++open_calls_;
    if (!open_failures_.empty()) {
      Fail failure = std::move(open_failures_.front());
      open_failures_.pop_front();
      return std::unexpected(std::move(failure));
    }
    if (devices_.empty()) return fail("audio.no_device", {{"error", "no audio device"}});
    record = std::make_shared<SinkRecord>();
    record->asked = name;
    if (!name.empty() && std::ranges::find(devices_, name) != devices_.end()) record->device = name;
    sinks_.push_back(record);
  }
  changed();
  return std::unique_ptr<AudioSink>(std::make_unique<FakeSink>(*this, std::move(record)));
}

Result<DecodedAudio> FakeAudio::decode_audio(std::string_view bytes) {
  // The decoder is copied under the lock and called after it is released, so it may call back into
  // this object without deadlock.
  std::function<Result<DecodedAudio>(std::string_view)> decoder;
  {
    std::lock_guard lock(mutex_);
    if (auto found = decodes_.find(bytes); found != decodes_.end()) return found->second;
    decoder = decoder_;
  }
  if (decoder) return decoder(bytes);
  ADD_FAILURE() << "FakeAudio: no decoding scripted for " << bytes.size() << " bytes";
  return fail("audio.bad_data", {{"error", "unscripted"}});
}

Result<std::unique_ptr<AudioDecoder>> FakeAudio::open_decoder(const std::filesystem::path& path,
                                                              std::string_view extension) {
  FileDecoder decoder;
  {
    std::lock_guard lock(mutex_);
    decoder = file_decoder_;
  }
  if (!decoder) return fail("audio.open_failed", {{"error", "no file decoder scripted"}});
  return decoder(path, extension);
}

void FakeAudio::open_files_with(FileDecoder decoder) {
  std::lock_guard lock(mutex_);
  file_decoder_ = std::move(decoder);
}

void FakeAudio::set_devices(std::vector<std::string> names) {
  std::lock_guard lock(mutex_);
  devices_ = std::move(names);
}

// Failures queue up: each one answers a single open, in the order given.
void FakeAudio::fail_next_open(Fail failure) {
  std::lock_guard lock(mutex_);
  open_failures_.push_back(std::move(failure));
}

void FakeAudio::decode_as(std::string bytes, DecodedAudio audio) {
  std::lock_guard lock(mutex_);
  decodes_[std::move(bytes)] = std::move(audio);
}

void FakeAudio::decode_with(std::function<Result<DecodedAudio>(std::string_view)> decoder) {
  std::lock_guard lock(mutex_);
  decoder_ = std::move(decoder);
}

std::vector<std::shared_ptr<const SinkRecord>> FakeAudio::sinks() const {
  // Copies: the sinks' records change under the mutex while a worker plays, so a test reads them as
  // they stood when it asked.
  std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<const SinkRecord>> copies;
  copies.reserve(sinks_.size());
  for (const auto& record : sinks_) copies.push_back(std::make_shared<const SinkRecord>(*record));
  return copies;
}

bool FakeAudio::await_sinks(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return sinks_.size() >= count; });
}

// Counts closed sinks in whatever order they closed; with three opened and a count of 2, any two
// will do.
bool FakeAudio::await_closed(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] {
    return std::ranges::count_if(sinks_, [](const auto& s) { return s->closed_at.has_value(); }) >=
           static_cast<std::ptrdiff_t>(count);
  });
}

std::size_t FakeAudio::open_calls() const {
  std::lock_guard lock(mutex_);
  return open_calls_;
}

void FakeAudio::changed() {
  std::lock_guard lock(mutex_);
  changed_.notify_all();
}

}  // namespace zt::platform::fake
