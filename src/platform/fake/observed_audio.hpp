// A real sound facility with a watcher in front: it passes every call on and tells the test when a
// sink got its first samples and when it was closed (on the steady clock), so tests and benchmarks
// of real audio wait on those moments instead of guessing.
//
// Thread rules: any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/audio.hpp"

namespace zt::platform::fake {

// Each opened sink is wrapped in a Sink that reports back through note(), which stamps the time
// and wakes the waiting test. The sinks keep a plain reference to this object, and it keeps one to
// the real facility, so the real facility must live longest and this object must outlive its
// sinks.
class ObservedAudio final : public Audio {
 public:
  using Time = std::chrono::steady_clock::time_point;
  // Both times start empty and are set at most once, so an empty one means that the moment has not
  // come yet.
  struct Seen {
    std::optional<Time> first_samples;
    std::optional<Time> closed;
  };

  explicit ObservedAudio(Audio& real) : real_(real) {}

  std::vector<std::string> list_output_device_names() override { return real_.list_output_device_names(); }
  Result<DecodedAudio> decode_audio(std::string_view bytes) override { return real_.decode_audio(bytes); }
  Result<std::unique_ptr<AudioDecoder>> open_decoder(const std::filesystem::path& path,
                                                     std::string_view extension) override {
    return real_.open_decoder(path, extension);
  }
  Result<std::unique_ptr<AudioSink>> open_output(const std::string& name) override {
    auto sink = real_.open_output(name);
    // A failed open gets no slot, so the counts and indexes cover sinks that really opened.
    if (!sink) return sink;
    std::size_t index = 0;
    {
      std::lock_guard lock(mutex_);
      // Taken under the same lock as the append, so two concurrent opens cannot share a slot.
      // Slots are not removed, so the index stays valid, while a reference into the vector could
      // dangle when it grows.
      index = seen_.size();
      seen_.emplace_back();
    }
    return std::unique_ptr<AudioSink>(std::make_unique<Sink>(*this, index, std::move(*sink)));
  }

  [[nodiscard]] std::vector<Seen> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  // Waits (in real time, at most `limit`) until `count` sinks have been closed.
  bool await_closed(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
    std::unique_lock lock(mutex_);
    // The condition is checked before waiting, so sinks closed earlier count at once. The result
    // is false if the limit passes first.
    return changed_.wait_for(lock, limit, [&] { return closed_locked() >= count; });
  }
  bool await_first_samples(std::size_t count,
                           std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] {
      std::size_t n = 0;
      for (const Seen& s : seen_) n += s.first_samples ? 1 : 0;
      return n >= count;
    });
  }

 private:
  class Sink final : public AudioSink {
   public:
    Sink(ObservedAudio& owner, std::size_t index, std::unique_ptr<AudioSink> real)
        : owner_(owner), index_(index), real_(std::move(real)) {}
    ~Sink() override {
      // The real sink is destroyed before the note, so a test woken by await_closed knows that its
      // destructor has finished.
      real_.reset();
      owner_.note(index_, false);
    }
    Status append(std::span<const float> samples, int rate, int channels) override {
      Status appended = real_->append(samples, rate, channels);
      // A refused or empty append does not count as first samples.
      if (appended && !samples.empty()) owner_.note(index_, true);
      return appended;
    }
    void set_volume(float volume) override { real_->set_volume(volume); }
    void set_paused(bool paused) override { real_->set_paused(paused); }
    std::chrono::milliseconds position() const override { return real_->position(); }
    std::chrono::milliseconds queued() const override { return real_->queued(); }
    void stop() override { real_->stop(); }
    bool played_everything() const override { return real_->played_everything(); }

   private:
    ObservedAudio& owner_;
    std::size_t index_;
    std::unique_ptr<AudioSink> real_;
  };

  void note(std::size_t index, bool samples) {
    {
      std::lock_guard lock(mutex_);
      auto& slot = samples ? seen_[index].first_samples : seen_[index].closed;
      // Later appends reach this point too, and the check keeps the time of the first one.
      if (!slot) slot = std::chrono::steady_clock::now();
    }
    // Sent after the lock is released, so a woken waiter need not block on it again.
    changed_.notify_all();
  }
  // The caller must hold mutex_. Locking it here would lock it twice on one thread, since
  // await_closed calls this from its wait condition.
  std::size_t closed_locked() const {
    std::size_t n = 0;
    for (const Seen& s : seen_) n += s.closed ? 1 : 0;
    return n;
  }

  Audio& real_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Seen> seen_;
};

}  // namespace zt::platform::fake
