// Loading and saving a config.json of 1 MiB: a heavy user's key actions over many games, with the
// widget token and a Twitch sign-in sealed by the real sealer, written to a real folder (so the
// save's fsync and rename are part of the cost). Bytes processed are the bytes of config.json.
//
//   load          the file reads as it is (nothing to migrate, so no save)
//   load_salvage  one value of the wrong type: the copy aside and the key-by-key salvage
//   load_salvage_streaks  16,000 streaks with one bad value among them (its own, smaller file)
//   save          seal, write, sync, rename
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "bench_actions.hpp"
#include "codec/records/defaults.hpp"
#include "platform/linux/sodium_random.hpp"
#include "platform/linux/sodium_sealer.hpp"
#include "platform/linux/system_clock.hpp"
#include "shared/config/load.hpp"
#include "shared/config/save.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zt;
using namespace zt::records;

constexpr std::size_t kFileSize = 1 << 20;

Config heavy_config(platform::Sealer& sealer) {
  Config c = config_default();
  c.rules.clear();
  c.ai.migrated = c.ai.repeats_restored = true;
  c.token = "widget-token-0123456789";
  c.twitch_auth = {.access = "abcdefghijklmnopqrstuvwxyz0123", .refresh = "refresh0123", .login = "me"};
  for (int i = 0; config::config_file_text(c, sealer).size() < kFileSize; ++i) {
    for (int k = 0; k < 50; ++k, ++i) {
      AiAction a = zt::bench::heavy_action(i);
      if (i < 200) {
        c.ai.custom.push_back(std::move(a));
      } else {
        c.ai.games["game-" + std::to_string(i % 10)].push_back(std::move(a));
      }
    }
  }
  return c;
}

struct Fixture {
  Fixture() {
    std::string templ = (fs::temp_directory_path() / "zt-config-bench-XXXXXX").string();
    folder = ::mkdtemp(templ.data());
    random = platform::SodiumRandom::create().value();
    sealer = platform::SodiumSealer::create(folder / "ZAV/.seal-key", *random).value();
    settings = heavy_config(*sealer);
    text = config::config_file_text(settings, *sealer);
  }
  ~Fixture() { fs::remove_all(folder); }

  fs::path folder;
  std::unique_ptr<platform::SodiumRandom> random;
  std::unique_ptr<platform::SodiumSealer> sealer;
  platform::SystemClock clock;
  Config settings;
  std::string text;
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void write(const fs::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary) << bytes;
}

void BM_ConfigLoad(benchmark::State& state) {
  Fixture& f = fixture();
  const fs::path folder = f.folder / "load";
  fs::create_directories(folder);
  write(folder / "config.json", f.text);
  for (auto _ : state) benchmark::DoNotOptimize(config::config_load(folder, f.clock, *f.sealer));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.text.size()));
}
BENCHMARK(BM_ConfigLoad)->Unit(benchmark::kMillisecond);

void BM_ConfigLoadSalvage(benchmark::State& state) {
  Fixture& f = fixture();
  const fs::path folder = f.folder / "salvage";
  fs::create_directories(folder);
  std::string damaged = f.text;
  const std::string volume = "\"volume\": 80";
  damaged.replace(damaged.find(volume), volume.size(), "\"volume\": 500");
  write(folder / "config.json", damaged);
  for (auto _ : state) benchmark::DoNotOptimize(config::config_load(folder, f.clock, *f.sealer));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * damaged.size()));
}
BENCHMARK(BM_ConfigLoadSalvage)->Unit(benchmark::kMillisecond);

void BM_ConfigLoadSalvageStreaks(benchmark::State& state) {
  Fixture& f = fixture();
  const fs::path folder = f.folder / "salvage-streaks";
  fs::create_directories(folder);
  std::string text = R"({"ai":{"migrated":true,"repeats_restored":true},"streaks":{)";
  for (int i = 0; i < 16000; ++i) {
    if (i > 0) text += ',';
    text += "\"viewer-" + std::to_string(i) + R"(":{"name":"V","value":)" + (i == 8000 ? "-1" : "2") + "}";
  }
  text += "}}";
  write(folder / "config.json", text);
  for (auto _ : state) benchmark::DoNotOptimize(config::config_load(folder, f.clock, *f.sealer));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ConfigLoadSalvageStreaks)->Unit(benchmark::kMillisecond);

void BM_ConfigSave(benchmark::State& state) {
  Fixture& f = fixture();
  const fs::path folder = f.folder / "save";
  for (auto _ : state) {
    if (!config::config_save(folder, f.settings, *f.sealer)) state.SkipWithError("save failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.text.size()));
}
BENCHMARK(BM_ConfigSave)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
