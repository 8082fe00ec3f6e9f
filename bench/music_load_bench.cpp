// Native playback: a Load of a cached 4-minute M4A to the first samples at the sink, and the CPU the
// player thread spends while the track plays (sink: the recording fake, which plays in clock time).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdlib>
#include <thread>

#include "music/native_player.hpp"
#include "platform/fake/fake_audio.hpp"
#include "platform/fake/temp_dir.hpp"
#include "platform/linux/ffmpeg_decode.hpp"
#include "platform/linux/system_clock.hpp"

namespace {

using namespace std::chrono_literals;

// Encodes 240 seconds of a sine tone with ffmpeg on the first call and returns the same path
// afterwards. The statics initialise once and in this order, which matters: the path needs the
// folder, and the command needs the path.
const std::filesystem::path& track() {
  static zt::platform::fake::TempDir dir;
  static const std::filesystem::path path = dir / "track.m4a";
  static const bool made = [] {
    const std::string command =
        "ffmpeg -loglevel error -y -f lavfi -i sine=f=440:d=240 -ar 44100 -ac 2 -c:a aac " + path.string();
    return std::system(command.c_str()) == 0;
  }();
  (void)made;
  return path;
}

// User plus system time of the whole process, all threads included: 1 s + 500,000 µs user and
// 250,000 µs system give 1.75.
double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void BM_LoadToFirstSamples(benchmark::State& state) {
  zt::platform::SystemClock clock;
  zt::platform::fake::FakeAudio audio(clock);
  audio.set_devices({"Speakers"});
  audio.open_files_with(&zt::platform::ffmpeg_open_decoder);
  for (auto _ : state) {
    zt::music::NativePlayer player;
    // Asked for before the clock starts, so the first call's encoding isn't timed.
    player.path = track();
    const auto start = std::chrono::steady_clock::now();
    // A returned value is the error text; an empty one means playback started.
    if (auto error = zt::music::start_native_playback(player, audio, 0)) state.SkipWithError(error->c_str());
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    // Runs after the time is recorded, so stopping isn't part of the result.
    zt::music::stop_native_output(player);
  }
}
BENCHMARK(BM_LoadToFirstSamples)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20)
    ->Repetitions(3);

void BM_PlayingCpuShare(benchmark::State& state) {
  zt::platform::SystemClock clock;
  zt::platform::fake::FakeAudio audio(clock);
  audio.set_devices({"Speakers"});
  audio.open_files_with(&zt::platform::ffmpeg_open_decoder);
  auto player = zt::music::spawn_music_player(audio, clock, [](const zt::json::Value&) {});
  player.sender->send(zt::music::NativeLoad{track(), 1, 70, false});
  // Keeps loading and starting out of the measured window. With the 10 s that follow, the run
  // stays well inside the 240 s track.
  std::this_thread::sleep_for(500ms);
  double share = 0;
  for (auto _ : state) {
    const double cpu0 = cpu_seconds();
    const auto wall0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(10s);
    // CPU seconds over wall seconds: 0.05 s of CPU in 10 s gives 0.005, reported as 0.5 percent.
    // More than one busy thread could push it past 100.
    share = (cpu_seconds() - cpu0) /
            std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
  }
  state.counters["cpu_percent_of_one_core"] = share * 100;
  // Closed before the join, which blocks until the player thread ends; audio and clock must
  // outlive that thread.
  player.sender->close();
  player.thread.join();
}
BENCHMARK(BM_PlayingCpuShare)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
