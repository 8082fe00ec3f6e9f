// The installed-programs scan over a large desktop: 2000 desktop entries in nested application
// folders and 300 Steam manifests, and a folder of 100000 entries, in a temporary home folder.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "effects/installed_programs.hpp"
#include "fakes/steam_tree.hpp"

namespace {
using zt::fakes::SteamTree;

// The trees are built once per run, on first use, and shared by every repetition: writing 100000
// files costs far more than scanning them.
const SteamTree& desktop_tree() {
  static const auto tree = [] {
    auto made = std::make_unique<SteamTree>();
    SteamTree& t = *made;
    const auto folder = t.home() / "share" / "applications";
    for (int i = 0; i < 2000; ++i) {
      const std::string name = "Program " + std::to_string(i);
      SteamTree::write(folder / ("group" + std::to_string(i % 20)) / ("p" + std::to_string(i) + ".desktop"),
                       "[Desktop Entry]\nType=Application\nName=" + name + "\nName[uk]=Програма " +
                           std::to_string(i) + "\nExec=/usr/bin/true\nIcon=x\nCategories=Utility;\n");
    }
    for (int i = 0; i < 300; ++i) t.install_app(t.root(), 1000 + i, "Game " + std::to_string(i), "g", false);
    return made;
  }();
  return *tree;
}

const SteamTree& hundred_thousand_tree() {
  static const auto tree = [] {
    auto made = std::make_unique<SteamTree>();
    const auto folder = made->home() / "share" / "applications";
    for (int i = 0; i < 100000; ++i) {
      SteamTree::write(
          folder / ("p" + std::to_string(i) + ".desktop"),
          "[Desktop Entry]\nType=Application\nName=Program " + std::to_string(i) + "\nExec=/usr/bin/true\n");
    }
    return made;
  }();
  return *tree;
}

void scan_desktop(benchmark::State& state) {
  const SteamTree& tree = desktop_tree();
  const auto folder = tree.home() / "share" / "applications";
  const zt::effects::ProgramScan scan{{folder}, "uk_UA.UTF-8"};
  for (auto _ : state) {
    auto list = zt::effects::scan_installed_programs(scan);
    if (list.size() != 2300) state.SkipWithError("wrong count");
    benchmark::DoNotOptimize(list);
  }
}
BENCHMARK(scan_desktop)->Unit(benchmark::kMillisecond);

// One application folder of 100000 entries: every one a program of its own name, and the answer is
// the whole list.
void scan_hundred_thousand(benchmark::State& state) {
  const auto folder = hundred_thousand_tree().home() / "share" / "applications";
  const zt::effects::ProgramScan scan{{folder}, "en_US.UTF-8"};
  for (auto _ : state) {
    auto list = zt::effects::scan_installed_programs(scan);
    if (list.size() != 100000) state.SkipWithError("wrong count");
    benchmark::DoNotOptimize(list);
  }
}
BENCHMARK(scan_hundred_thousand)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
