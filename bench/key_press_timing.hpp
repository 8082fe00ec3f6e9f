// What the key-press benchmarks share: the time from a trigger to the KeyPress an observer client
// receives on the X display, its median and tail, and the floor they are read against: a minimal
// client that does only what pressing a key takes.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/linux/pc/testing/x_observer.hpp"

namespace zt::bench {

// The key every benchmark presses: "KeyA", X key code 38.
inline constexpr unsigned kBenchKeycode = 38;

// Watches the display for presses of the benchmark key.
class KeyPressWatch {
 public:
  KeyPressWatch() {
    observer_.on_event([this](const platform::x11::testing::ObservedEvent& e) {
      if (e.kind != platform::x11::testing::ObservedEvent::Kind::key || e.detail != kBenchKeycode) return;
      std::lock_guard guard(mutex_);
      (e.press ? pressed_ : released_) = e.received;
      seen_.notify_all();
    });
  }

  // Microseconds from `trigger` to the next press; none when no press came within 2 s.
  std::optional<double> time_one(const std::function<void()>& trigger) {
    {
      std::lock_guard guard(mutex_);
      pressed_ = {};
      released_ = {};
    }
    const auto start = std::chrono::steady_clock::now();
    trigger();
    std::unique_lock lock(mutex_);
    if (!seen_.wait_for(lock, std::chrono::seconds(2),
                        [&] { return pressed_ != std::chrono::steady_clock::time_point{}; }))
      return std::nullopt;
    return std::chrono::duration<double, std::micro>(pressed_ - start).count();
  }

  // Waits (up to 2 s) for the release of the press `time_one` saw: a job that holds its key longer
  // than the pause between triggers would otherwise make the next trigger wait behind it.
  bool wait_release() {
    std::unique_lock lock(mutex_);
    return seen_.wait_for(lock, std::chrono::seconds(2),
                          [&] { return released_ != std::chrono::steady_clock::time_point{}; });
  }

 private:
  platform::x11::testing::XObserver observer_;
  std::mutex mutex_;
  std::condition_variable seen_;
  std::chrono::steady_clock::time_point pressed_{};
  std::chrono::steady_clock::time_point released_{};
};

inline void report_latencies(benchmark::State& state, std::vector<double> latencies_us) {
  if (latencies_us.empty()) return;
  std::sort(latencies_us.begin(), latencies_us.end());
  state.counters["median_us"] = latencies_us[latencies_us.size() / 2];
  state.counters["p99_us"] = latencies_us[latencies_us.size() * 99 / 100];
  state.counters["max_us"] = latencies_us.back();
  state.counters["count"] = static_cast<double>(latencies_us.size());
  state.counters["over_50ms"] = static_cast<double>(
      latencies_us.end() - std::upper_bound(latencies_us.begin(), latencies_us.end(), 50000.0));
}

// `count` events one at a time, each sent (`send(n)`, n from 1) once the key of the one before is up
// and `pause` has passed: the time from the send to the KeyPress of each.
inline void time_events_to_key_press(benchmark::State& state, KeyPressWatch& watch, int count,
                                     std::chrono::milliseconds pause, const std::function<void(int)>& send) {
  std::vector<double> latencies_us;
  int n = 0;
  for (auto _ : state) {
    for (int i = 0; i < count; ++i) {
      const auto took = watch.time_one([&] { send(++n); });
      if (!took) {
        state.SkipWithError("no KeyPress arrived");
        return;
      }
      latencies_us.push_back(*took);
      (void)watch.wait_release();
      std::this_thread::sleep_for(pause);
    }
  }
  report_latencies(state, std::move(latencies_us));
}

// The reference: one thread woken by a trigger presses the key through XTEST on a display connection
// of its own, holds it 1 ms and releases it. No queue, no rule, no block, no settings.
class MinimalKeyClient {
 public:
  MinimalKeyClient() : display_(XOpenDisplay(nullptr)) {
    if (display_ != nullptr) thread_ = std::thread([this] { run(); });
  }
  ~MinimalKeyClient() {
    {
      std::lock_guard guard(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  MinimalKeyClient(const MinimalKeyClient&) = delete;
  MinimalKeyClient& operator=(const MinimalKeyClient&) = delete;

  [[nodiscard]] bool ready() const { return display_ != nullptr; }
  void trigger() {
    {
      std::lock_guard guard(mutex_);
      ++pending_;
    }
    wake_.notify_one();
  }

 private:
  void run() {
    for (;;) {
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return stopping_ || pending_ > 0; });
        if (stopping_) return;
        --pending_;
      }
      XTestFakeKeyEvent(display_, kBenchKeycode, True, CurrentTime);
      XFlush(display_);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      XTestFakeKeyEvent(display_, kBenchKeycode, False, CurrentTime);
      XFlush(display_);
    }
  }

  Display* display_;
  std::mutex mutex_;
  std::condition_variable wake_;
  int pending_ = 0;
  bool stopping_ = false;
  std::thread thread_;
};

// 1,000 presses through the minimal client, timed as the benchmarks time theirs.
inline void run_minimal_client(benchmark::State& state) {
  KeyPressWatch watch;
  MinimalKeyClient client;
  if (!client.ready()) {
    state.SkipWithError("no display");
    return;
  }
  std::vector<double> latencies_us;
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i) {
      const auto took = watch.time_one([&] { client.trigger(); });
      if (!took) {
        state.SkipWithError("no KeyPress arrived");
        return;
      }
      latencies_us.push_back(*took);
      std::this_thread::sleep_for(std::chrono::milliseconds(3));  // as the benchmarks pace theirs
    }
  }
  report_latencies(state, std::move(latencies_us));
}

}  // namespace zt::bench
