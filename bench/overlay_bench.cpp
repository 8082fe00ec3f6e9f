// The overlay on the X display (needs DISPLAY, as the X11 tests do): cold, from the first dim to the
// page's "overlay-ready" in a new window; warm, from show_overlay_media to the page starting the
// item (its "overlay-layout" naming the id), median and 99th percentile over 100 pictures.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <vector>

#include "effects/overlay.hpp"
#include "embedded/app_assets.hpp"
#include "platform/linux/pc/ewmh_windows.hpp"
#include "platform/linux/shell/gtk_shell_ui.hpp"
#include "platform/linux/shell/test_loop.hpp"
#include "platform/linux/shell/web_host.hpp"
#include "platform/linux/system_clock.hpp"

namespace {

using namespace std::chrono_literals;
using zt::platform::linux_shell::testing::pump_until;
using Steady = std::chrono::steady_clock;

// A 2x1 PNG.
constexpr unsigned char kPng[] = {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d,
                                  0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01,
                                  0x08, 0x02, 0x00, 0x00, 0x00, 0x7b, 0x40, 0xe8, 0xdd, 0x00, 0x00, 0x00,
                                  0x0f, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0xc0,
                                  0xf0, 0x9f, 0x01, 0x00, 0x07, 0xff, 0x01, 0xff, 0x01, 0x7f, 0x89, 0xa7,
                                  0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

void BM_Overlay(benchmark::State& state) {
  const auto media = std::filesystem::temp_directory_path() / ("zt-bench-media-" + std::to_string(getpid()));
  std::filesystem::create_directories(media);
  // Gone however the run ends, a skip included.
  struct RemoveAtEnd {
    std::filesystem::path path;
    ~RemoveAtEnd() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  } remove_media{media};
  std::ofstream(media / "dot.png", std::ios::binary).write(reinterpret_cast<const char*>(kPng), sizeof kPng);
  auto ui = zt::platform::linux_shell::GtkShellUi::create("zt-bench-overlay");
  if (!ui) return state.SkipWithError("no display");
  zt::platform::linux_shell::WebHost host(**ui, zt::platform::linux_shell::WebHostConfig{
                                                    zt::embedded::app_assets(), media.string(), true, false});
  auto desktop = zt::platform::x11::EwmhWindows::create();
  zt::platform::SystemClock clock;
  zt::effects::Overlay overlay(zt::effects::OverlayDeps{**ui, host, **desktop, clock, {}, 600s});
  overlay.listen_overlay_events();
  Steady::time_point ready{};
  std::string started_ids;
  Steady::time_point started_at{};
  host.listen("overlay-ready", [&](std::string_view, const std::string&) { ready = Steady::now(); });
  host.listen("overlay-layout", [&](std::string_view, const std::string& payload) {
    started_ids = payload;
    started_at = Steady::now();
  });

  zt::records::Media step;
  step.file = "dot.png";
  step.seconds = 0.05f;
  std::vector<double> warm_ms;
  double cold_ms = 0;
  for (auto _ : state) {
    const auto first = Steady::now();
    overlay.overlay_dim(10, "#000000", 0);
    if (!pump_until([&] { return ready != Steady::time_point{}; }, 60000ms)) {
      return state.SkipWithError("the page never got ready");
    }
    cold_ms = std::chrono::duration<double, std::milli>(ready - first).count();
    for (int i = 1; i <= 100; ++i) {
      const std::string wanted = "\"items\":[\"" + std::to_string(i) + "\"]";
      const auto shown = Steady::now();
      overlay.show_overlay_media((media / "dot.png").string(), step);
      if (!pump_until([&] { return started_ids.find(wanted) != std::string::npos; }, 60000ms)) {
        return state.SkipWithError("an item never started");
      }
      warm_ms.push_back(std::chrono::duration<double, std::milli>(started_at - shown).count());
      // Its 50 ms and the fade out pass before the next one.
      pump_until([&] { return overlay.view().active_media.empty(); }, 60000ms);
    }
  }
  std::sort(warm_ms.begin(), warm_ms.end());
  state.counters["cold_ms"] = cold_ms;
  state.counters["warm_median_ms"] = warm_ms[warm_ms.size() / 2];
  state.counters["warm_p99_ms"] = warm_ms[warm_ms.size() * 99 / 100];
  overlay.overlay_dim(0, "#000000", 0);
  overlay.close();
}
BENCHMARK(BM_Overlay)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
