// The overlay on the X display (needs DISPLAY, as the X11 tests do): cold, from the first dim to the
// page's "overlay-ready" in a new window; warm, from show_overlay_media to the page starting the
// item (its "overlay-layout" naming the id), median and 99th percentile over 100 pictures. A long
// picture stays up meanwhile, as during a busy stream, so the window is not hidden and shown again
// between them: each picture is sent as soon as the one before it started.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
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

// The picture folder, for the signal handler: a run stopped by Ctrl-C or a time-out leaves nothing.
char g_folder[4096];
char g_picture[4096];

extern "C" void remove_media_and_end(int signal_number) {
  ::unlink(g_picture);
  ::rmdir(g_folder);
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

// Folders of earlier runs that ended without a word (SIGKILL): their process is gone.
void remove_stale_folders(const std::filesystem::path& temp) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(temp, error)) {
    const std::string name = entry.path().filename().string();
    constexpr std::string_view kPrefix = "zt-bench-media-";
    if (!name.starts_with(kPrefix)) continue;
    const std::string pid = name.substr(kPrefix.size());
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    if (std::filesystem::exists("/proc/" + pid)) continue;
    std::error_code ignored;
    std::filesystem::remove_all(entry.path(), ignored);
  }
}

// Whether an "overlay-layout" payload lists `id` among the items it shows.
bool shows_item(std::string_view layout, std::uint64_t id) {
  const auto at = layout.find("\"items\":[");
  if (at == std::string_view::npos) return false;
  const auto end = layout.find(']', at);
  std::string_view items =
      layout.substr(at + 9, end == std::string_view::npos ? std::string_view::npos : end - at - 9);
  const std::string quoted = "\"" + std::to_string(id) + "\"";
  const std::string bare = std::to_string(id);
  for (std::size_t from = 0; from <= items.size();) {
    const auto comma = std::min(items.find(',', from), items.size());
    const std::string_view one = items.substr(from, comma - from);
    if (one == quoted || one == bare) return true;
    from = comma + 1;
  }
  return false;
}

void BM_Overlay(benchmark::State& state) {
  const auto temp = std::filesystem::temp_directory_path();
  remove_stale_folders(temp);
  const auto media = temp / ("zt-bench-media-" + std::to_string(getpid()));
  std::filesystem::create_directories(media);
  std::strncpy(g_folder, media.c_str(), sizeof g_folder - 1);
  std::strncpy(g_picture, (media / "dot.png").c_str(), sizeof g_picture - 1);
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal_number, remove_media_and_end);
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
  // The item waited for, and when a layout first listed it: a busy machine may hand over its start
  // and its end in one turn of the loop.
  std::uint64_t awaited = 0;
  Steady::time_point started_at{};
  host.listen("overlay-ready", [&](std::string_view, const std::string&) { ready = Steady::now(); });
  host.listen("overlay-layout", [&](std::string_view, const std::string& payload) {
    if (started_at == Steady::time_point{} && shows_item(payload, awaited)) started_at = Steady::now();
  });

  zt::records::Media step;
  step.file = "dot.png";
  step.seconds = 0.05f;
  zt::records::Media holder = step;
  holder.seconds = 600.0f;
  std::vector<double> warm_ms;
  double cold_ms = 0;
  for (auto _ : state) {
    const auto first = Steady::now();
    overlay.overlay_dim(10, "#000000", 0);
    if (!pump_until([&] { return ready != Steady::time_point{}; }, 60000ms)) {
      return state.SkipWithError("the page never got ready");
    }
    cold_ms = std::chrono::duration<double, std::milli>(ready - first).count();
    // Media ids count from 1: the long picture is the first.
    awaited = 1;
    started_at = {};
    overlay.show_overlay_media((media / "dot.png").string(), holder);
    if (!pump_until([&] { return started_at != Steady::time_point{}; }, 60000ms)) {
      return state.SkipWithError("the long picture never started");
    }
    for (std::uint64_t id = 2; id <= 101; ++id) {
      awaited = id;
      started_at = {};
      const auto shown = Steady::now();
      overlay.show_overlay_media((media / "dot.png").string(), step);
      if (!pump_until([&] { return started_at != Steady::time_point{}; }, 60000ms)) {
        return state.SkipWithError("an item never started");
      }
      warm_ms.push_back(std::chrono::duration<double, std::milli>(started_at - shown).count());
    }
    overlay.clear_overlay_media();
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
