// The end of the program's objects while other threads are still at work: a command's task and the
// start task both reach the windows after the run loop has ended, and must find them there.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <thread>

// clang-format off
// Before Xlib, whose macros (Success) its names would meet.
#include "fakes/http_server.hpp"
#include "fakes/test_ca.hpp"
// clang-format on

#include "ai/catalogue_files.hpp"
#include "app/external_link.hpp"
#include "app/setup.hpp"
#include "app/testing/app_fixture.hpp"
#include "platform/fake/pc/fake_pc.hpp"
#include "platform/fake/temp_dir.hpp"
#include "zav/keyring/maker_account.hpp"

namespace zt::app {
namespace {

using namespace std::chrono_literals;
namespace linux_shell = platform::linux_shell;

TEST(AppShutdown, TasksStillRunningEndBeforeTheWindowsGo) {
  auto ui = linux_shell::GtkShellUi::create("zt-shutdown-test");
  ASSERT_TRUE(ui) << "no display";
  std::atomic<int> finished{0};
  {
    App app(**ui);
    app.windows = std::make_unique<linux_shell::WebHost>(
        **ui, linux_shell::WebHostConfig{.assets = {}, .media_dir = "", .ephemeral = true});
    app.task_pools = std::make_unique<commands::TaskPools>();
    // Stands for the State: the threads below see the program ending when it is taken away.
    State* const standing = reinterpret_cast<State*>(&app);
    app.live_state.store(standing);
    linux_shell::WebHost* const windows = app.windows.get();
    // Each waits for the end to begin, lets it get on for a moment, then does what a feed line or a
    // link does: asks the main thread for something and then writes to the windows.
    std::latch started(2);
    auto late_work = [&] {
      started.count_down();
      while (app.live_state.load() == standing) std::this_thread::sleep_for(1ms);
      std::this_thread::sleep_for(100ms);
      EXPECT_FALSE(shell_open(**ui, "https://example.org/")) << "a task ran after the loop had ended";
      windows->emit_all("log", "{}");
      ++finished;
    };
    app.task_pools->workers.post(late_work);
    app.start_task = std::thread(late_work);

    started.wait();
    (*ui)->post([&] { (*ui)->quit(0); });
    EXPECT_EQ((*ui)->run(), 0);
  }
  EXPECT_EQ(finished.load(), 2);
}

// The page's commands run on one thread: a games sync stalled on the maker's service must not hold
// the next command (a save, say) that asks for the games again.
TEST(AppGamesSync, ASyncUnderWayMakesTheNextRequestANoOpInsteadOfAWait) {
  auto ui = linux_shell::GtkShellUi::create("zt-games-sync-test");
  ASSERT_TRUE(ui) << "no display";
  const fakes::TestCertificates certs = fakes::make_test_certificates();
  fakes::FakeHttpServer server(certs.server_cert, certs.server_key);
  server.stall("GET", "/games", "[");
  testing::AppFixture fixture;
  platform::fake::FakePc pc(fixture.fake.clock);
  platform::fake::TempDir dir;
  {
    App app(**ui);
    app.keyring = std::make_unique<keyring::Keyring>(dir.path(), fixture.fake.clock, fixture.fake.sealer);
    json::Value account = json::Value::object();
    account.set("access", "t");
    ASSERT_TRUE(keyring::keyring_update(*app.keyring, keyring::kMakerAccountEntry, account));
    app.ai = ai::load_games_catalogue(dir.path() / "games");
    app.effects = effects::spawn_effects_worker(fixture.fake.clock, pc.bundle(), {});
    app.http_clients =
        std::make_unique<http::HttpClients>(http::ClientDefaults{.ca_file = certs.ca_file.string()});
    app.donations =
        std::make_unique<DonationRoad>(fixture.state, *app.effects, *app.ai, *app.http_clients,
                                       DonationRoadOptions{.feed = {},
                                                           .session = {},
                                                           .backoff = {},
                                                           .maker_service_url = server.base_url(),
                                                           .maker_token = [] { return std::string("t"); },
                                                           .start_roulette = {}});

    request_games_sync(app);
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (server.requests().empty() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(5ms);
    ASSERT_EQ(server.requests().size(), 1u);
    // As if the stalled sync had outlived its minute: the next request is due.
    app.games_sync_at = std::chrono::steady_clock::now() - std::chrono::minutes(2);
    request_games_sync(app);
    // Back while the first sync still waits on the service: it was neither joined nor doubled.
    EXPECT_TRUE(app.games_sync_running.load());
    EXPECT_TRUE(app.ai->games_problem().empty());
    EXPECT_EQ(server.requests().size(), 1u);
    // The end cuts the stalled sync short and joins it.
  }
  server.release_stalls();
}

}  // namespace
}  // namespace zt::app
