// The install of an update ends the program with nothing held down: a key that an effect holds is
// released, as the test display's server sees it, before the program's exit is asked for.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "codec/json/value.hpp"
#include "core/base64.hpp"
#include "effects/engine.hpp"
#include "fakes/http_server.hpp"
#include "fakes/test_ca.hpp"
#include "platform/fake/temp_dir.hpp"
#include "platform/linux/pc/testing/x_desktop.hpp"
#include "platform/linux/pc/testing/x_observer.hpp"
#include "platform/linux/pc/x_connection.hpp"
#include "shared/updates/updates.hpp"

namespace zt::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::x11::testing::ObservedEvent;
using platform::x11::testing::XDesktop;
using platform::x11::testing::XObserver;

constexpr unsigned kKeyW = 17 + 8;  // X key code = evdev code + 8

std::string read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(UpdateExit, AKeyAnEffectHoldsIsUpBeforeTheInstallEndsTheProgram) {
  platform::fake::TempDir dir;
  XDesktop desk{ZT_INPUT_WATCHDOG, (dir.path() / "floated").string()};
  XObserver observer;
  auto engine = effects::spawn_effects_worker(desk.clock, desk.bundle(), effects::EffectsCallbacks{});

  // A release signed with Debian's minisign, served over loopback TLS.
  const fs::path keys = dir.path() / "keys";
  fs::create_directories(keys);
  ASSERT_EQ(std::system(("minisign -G -W -p " + (keys / "key.pub").string() + " -s " +
                         (keys / "key.sec").string() + " >/dev/null 2>&1")
                            .c_str()),
            0);
  const std::string installer = "#!/bin/sh\nexit 0\n";
  std::ofstream(keys / "installer", std::ios::binary) << installer;
  ASSERT_EQ(std::system(("minisign -S -s " + (keys / "key.sec").string() + " -m " +
                         (keys / "installer").string() + " -t 'version:0.7.3' >/dev/null 2>&1")
                            .c_str()),
            0);
  const fakes::TestCertificates certs = fakes::make_test_certificates();
  fakes::FakeHttpServer server(certs.server_cert, certs.server_key);
  server.answer("GET", "/stream/latest.json", 200,
                R"({"version":"0.7.3","notes":"","platforms":{"linux-x86_64":{"url":")" + server.base_url() +
                    R"(/dl","signature":")" + base64_encode(read(keys / "installer.minisig")) + R"("}}})");
  server.answer("GET", "/dl", 200, installer, "application/octet-stream");

  // The hooks as set-up gives them: every effect stopped, then the exit.
  std::mutex mutex;
  std::vector<std::string> steps;
  std::vector<unsigned> down_at_exit{1};
  bool released_at_exit = false;
  updates::UpdateHooks hooks;
  hooks.emit_main = [](std::string_view, std::string) {};
  hooks.stop_all_effects = [&] {
    effects::stop_all_effects(*engine);
    std::lock_guard guard(mutex);
    steps.push_back("stop");
  };
  hooks.exit = [&](int code) {
    // The stop hands the release to the effects worker; it must reach the server while the program
    // still runs, not only when the engine goes with the rest of the program.
    const bool released =
        observer.wait_for([](const ObservedEvent& e) { return e.detail == kKeyW && !e.press; }, 5s);
    auto display = std::move(platform::x11::open_display().value());
    std::lock_guard guard(mutex);
    released_at_exit = released;
    down_at_exit = platform::x11::testing::keys_down(display.get());
    steps.push_back("exit " + std::to_string(code));
  };
  updates::UpdaterSettings updater;
  updater.endpoint = server.base_url() + "/stream/latest.json";
  updater.public_key = read(keys / "key.pub");
  updater.current_version = "0.7.2";
  updater.ca_file = certs.ca_file.string();
  updater.cache_dir = (dir.path() / "cache").string();
  updater.program = "/bin/true";
  updater.program_args_given = true;
  updates::Config config;
  config.dir = dir.path();
  config.version = "0.7.2";
  config.history_url = server.base_url() + "/history.json";
  config.log = [](std::string_view, const std::string&) {};
  updates::UpdateService service(config, updater, desk.clock, hooks);

  // A ten-second hold of W, under way.
  records::Rule rule;
  rule.name = "hold";
  rule.steps = {records::step::Hold{.code = "KeyW", .mods = {}, .seconds = 10.0f}};
  records::Config settings;
  settings.game_exe = "";
  settings.gap_ms = 0;
  effects::queue_effect(*engine, settings, rule, "tester", 0, true, {});
  ASSERT_TRUE(observer.wait_for([](const ObservedEvent& e) { return e.detail == kKeyW && e.press; }, 20s));

  const auto started = std::chrono::steady_clock::now();
  service.update_install();
  std::lock_guard guard(mutex);
  EXPECT_EQ(steps, (std::vector<std::string>{"stop", "exit 0"}));
  EXPECT_TRUE(released_at_exit);
  EXPECT_TRUE(down_at_exit.empty());
  // The hold was cut short, not waited out.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 9s);
}

}  // namespace
}  // namespace zt::app
