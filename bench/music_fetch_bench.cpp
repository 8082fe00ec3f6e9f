// music_fetch of a 100 MiB file from the loopback fake of the music service over TLS: throughput,
// and how much the process's resident memory grows while the file streams to disk.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "fakes/music_service.hpp"
#include "music/service.hpp"
#include "platform/fake/temp_dir.hpp"
#include "platform/linux/system_clock.hpp"

namespace {

long resident_kib() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0;
  long resident = 0;
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

void BM_MusicFetch100MiB(benchmark::State& state) {
  constexpr std::size_t kSize = 100 * 1024 * 1024;
  zt::fakes::FakeMusicService fake;
  std::string file(kSize, '\0');
  for (std::size_t i = 0; i < kSize; i += 4096) file[i] = static_cast<char>(i >> 12);
  fake.set_file(std::move(file));
  zt::http::HttpClients clients{zt::http::ClientDefaults{.ca_file = fake.ca_file().string()}};
  zt::platform::SystemClock clock;
  zt::music::MusicService service(clients, fake.base_url(), clock);
  zt::platform::fake::TempDir tmp;
  const auto destination = tmp / "track.media";
  // One warm-up, so that the pool, the TLS session and the heap are in place before measuring.
  (void)service.music_fetch(
      "tok", "t1", false, 480, destination, [] { return true; }, [](float) {});
  long growth_kib = 0;
  for (auto _ : state) {
    const long before = resident_kib();
    auto got = service.music_fetch(
        "tok", "t1", false, 480, destination, [] { return true; }, [](float) {});
    if (!got) state.SkipWithError(got.error().c_str());
    growth_kib = std::max(growth_kib, resident_kib() - before);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
  state.counters["rss_growth_KiB"] = static_cast<double>(growth_kib);
}
BENCHMARK(BM_MusicFetch100MiB)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
