// The installed-programs scan over a large desktop: 2000 desktop entries in nested application
// folders and 300 Steam manifests, and a folder of 100000 entries, in a temporary home folder.
#include <benchmark/benchmark.h>

#include <string>

#include "effects/installed_programs.hpp"
#include "fakes/steam_tree.hpp"

namespace {
using zt::fakes::SteamTree;

void scan_desktop(benchmark::State& state) {
  SteamTree tree;
  const auto folder = tree.home() / "share" / "applications";
  for (int i = 0; i < 2000; ++i) {
    const std::string name = "Program " + std::to_string(i);
    SteamTree::write(folder / ("group" + std::to_string(i % 20)) / ("p" + std::to_string(i) + ".desktop"),
                     "[Desktop Entry]\nType=Application\nName=" + name + "\nName[uk]=Програма " +
                         std::to_string(i) + "\nExec=/usr/bin/true\nIcon=x\nCategories=Utility;\n");
  }
  for (int i = 0; i < 300; ++i)
    tree.install_app(tree.root(), 1000 + i, "Game " + std::to_string(i), "g", false);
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
  SteamTree tree;
  const auto folder = tree.home() / "share" / "applications";
  for (int i = 0; i < 100000; ++i) {
    SteamTree::write(
        folder / ("p" + std::to_string(i) + ".desktop"),
        "[Desktop Entry]\nType=Application\nName=Program " + std::to_string(i) + "\nExec=/usr/bin/true\n");
  }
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
