// Self-update: download and verify a signed 64 MiB release from Debian's nginx over loopback TLS,
// with the signature made by Debian's minisign. Reports MB/s (the check included) and how much the
// resident memory grew, against the file's size.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

#include "core/base64.hpp"
#include "fakes/nginx.hpp"
#include "shared/updates/updater.hpp"

namespace {

namespace fs = std::filesystem;

// Prepares a release with outside tools, lets nginx serve it and times one call of the updater's
// download. The file, key pair and signature must exist before the updater is obtained, because
// the public key and signature are read into its settings and the release record. Memory growth
// comes from the kernel's status fields for this process, read just before and after the download.
long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    // The field name includes its colon, and atol skips the blanks after it and stops at the unit:
    // "VmRSS:   2048 kB" gives 2048.
    if (line.starts_with(field)) return std::atol(line.c_str() + std::string_view(field).size());
  }
  return 0;
}

std::string read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void BM_DownloadAndVerify(benchmark::State& state) {
  // The process id keeps two benchmarks running at once out of each other's folder.
  const fs::path dir = fs::temp_directory_path() / ("zt-bench-update-" + std::to_string(getpid()));
  fs::create_directories(dir / "www");
  // 64 shifted left by 20 is 67108864 bytes.
  constexpr std::size_t kSize = 64u << 20;
  // Made by another process, so that this one's peak memory is still its own when the download starts.
  if (std::system(
          ("head -c " + std::to_string(kSize) + " /dev/urandom > " + (dir / "www" / "release.bin").string())
              .c_str()) != 0) {
    return state.SkipWithError("no release file");
  }
  // -W makes a key without a password, so neither command stops to ask for one.
  const std::string keys =
      "minisign -G -W -p " + (dir / "k.pub").string() + " -s " + (dir / "k.sec").string();
  const std::string sign = "minisign -S -s " + (dir / "k.sec").string() + " -m " +
                           (dir / "www" / "release.bin").string() + " -x " +
                           (dir / "release.minisig").string() + " -t version:0.7.3";
  if (std::system((keys + " >/dev/null 2>&1 && " + sign + " >/dev/null 2>&1").c_str()) != 0) {
    return state.SkipWithError("minisign failed");
  }
  auto certs = zt::fakes::make_test_certificates();
  // Only www is served; the keys and the signature lie one level above it.
  zt::fakes::NginxServer nginx(dir / "www", certs);
  zt::updates::UpdaterSettings settings;
  settings.endpoint = nginx.base_url() + "/latest.json";
  settings.public_key = read(dir / "k.pub");
  settings.current_version = "0.7.2";
  settings.ca_file = certs.ca_file.string();
  auto updater = zt::updates::Updater::obtain(settings);
  if (!updater) return state.SkipWithError(updater.error().c_str());
  // The record is filled in by hand, so download can be called without first asking the endpoint.
  // Its version matches the one in the signature's trusted comment.
  const zt::updates::Release release{"0.7.3", "", nginx.base_url() + "/release.bin",
                                     zt::base64_encode(read(dir / "release.minisig"))};
  double mb_per_s = 0;
  double growth = 0;
  for (auto _ : state) {
    const long before = status_kib("VmRSS:");
    const auto start = std::chrono::steady_clock::now();
    auto bytes = updater->download(release, [](std::uint64_t, std::optional<std::uint64_t>) {});
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!bytes) return state.SkipWithError(bytes.error().c_str());
    // VmHWM is the peak resident size, so memory already released by now still counts. A peak
    // 81920 KiB above the starting size gives 81920 * 1024 / 67108864 = 1.25 file sizes.
    growth = static_cast<double>(status_kib("VmHWM:") - before) * 1024.0 / static_cast<double>(kSize);
    // Decimal megabytes: 67.1 MB in half a second is about 134 MB/s.
    mb_per_s = static_cast<double>(kSize) / 1e6 / seconds;
  }
  state.counters["MB_per_s"] = mb_per_s;
  state.counters["rss_growth_x_size"] = growth;
  fs::remove_all(dir);
}
// One iteration, because the peak doesn't fall between passes and a second one would include the
// first one's.
BENCHMARK(BM_DownloadAndVerify)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
