// Twitch events of the running program, end to end: the test command of the Twitch-events panel,
// through the command table, presses the keys of the actions on the test display, and a cheer
// reaches the action priced at its amount through the donation matcher.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <future>

#include "app/commands/command_table.hpp"
#include "app/commands/task_pools.hpp"
#include "app/donation_road.hpp"
#include "app/testing/app_fixture.hpp"
#include "app/twitch_roads.hpp"
#include "platform/linux/pc/testing/x_desktop.hpp"
#include "platform/linux/pc/testing/x_observer.hpp"

namespace zt::app {
namespace {

using namespace std::chrono_literals;
using platform::x11::testing::ObservedEvent;

constexpr unsigned kX = 8;  // X key code = evdev code + 8
// In X codes these are 44 for J and 54 for C, the values that `pressed` compares with an event's
// `detail`.
constexpr unsigned kKeyJ = 36 + kX, kKeyC = 46 + kX;

// An enabled action found in two ways: by its id when a Twitch event names it, and by its price
// when an amount comes in.
records::AiAction key_action(std::string id, std::string code, double price) {
  records::AiAction a;
  a.id = std::move(id);
  a.enabled = true;
  a.amount_on = true;
  a.min_amount = price;
  a.code = std::move(code);
  return a;
}

TEST(TwitchEventsX11, TestEventsPressTheirActionsKeysOnTheDesktop) {
  testing::AppFixture app;
  app.set([](records::Config& c) {
    c.game = "";
    c.game_exe = "";
    c.gap_ms = 0;
    c.ai.cooldown_s = 0;
    // The follow and raid settings below name "jump" by id. The cheer names no action and has to
    // find "crouch" by its price of 100, far from the 5000 of the other.
    c.ai.custom = {key_action("jump", "KeyJ", 5000), key_action("crouch", "KeyC", 100)};
    c.twitch_events.follow = {"key", "jump", {}};
    c.twitch_events.raid = {"key", "jump", {}};
    c.twitch_events.raid_min_viewers = 26;
  });
  // mkdtemp replaces the XXXXXX in place, so this must be a writable array and not a pointer to a
  // literal.
  char folder[] = "/tmp/zt-twev-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  platform::x11::testing::XDesktop desk("", std::string(folder) + "/floated");
  platform::x11::testing::XObserver observer;
  auto engine = effects::spawn_effects_worker(
      desk.clock, desk.bundle(),
      {.log = [&app](std::string_view kind, const std::string& text) { log_line(app.state, kind, text); },
       .dim = {},
       .media = {}});
  ai::AiState games("/nonexistent");
  http::HttpClients clients;
  // The feed and the service address both point at this machine, so the road depends on no outside
  // server.
  auto road = std::make_unique<DonationRoad>(app.state, *engine, games, clients,
                                             DonationRoadOptions{.feed = {"127.0.0.1", 9, ""},
                                                                 .session = {},
                                                                 .backoff = {},
                                                                 .maker_service_url = "https://127.0.0.1:9",
                                                                 .maker_token = {},
                                                                 .clock = &desk.clock,
                                                                 .start_roulette = {}});
  // The engine and the road go in as plain pointers and the context takes the address of
  // `services`, so all of them must outlive the last dispatch.
  const twitch_events::TwitchEventServices services =
      twitch_event_services(app.state, engine.get(), road.get());
  commands::CommandContext context;
  context.state = &app.state;
  context.twitch_events = &services;
  commands::AppCommandTable table = commands::app_command_table();
  commands::TaskPools pools;
  // Turns the command's callback into a return value, whichever thread answers. When the five
  // seconds run out the expectation fails, but get() goes on waiting, so the promise still exists
  // when a late answer arrives.
  auto run = [&](const std::string& kind) {
    std::promise<commands::Answer> answered;
    auto future = answered.get_future();
    // The raw string pieces join into the JSON body; for "follow" it is {"kind":"follow"}.
    platform::shell::Call call{"main", "twitch_events_test", R"({"kind":")" + kind + R"("})"};
    commands::Reply reply("twitch_events_test",
                          [&](commands::Answer a) { answered.set_value(std::move(a)); });
    EXPECT_TRUE(table.dispatch(context, pools, call, reply));
    EXPECT_EQ(future.wait_for(5s), std::future_status::ready);
    return future.get();
  };
  // True once the key has gone down and come up again; the release is waited for only after the
  // press was seen.
  auto pressed = [&](unsigned code) {
    const auto seen = [code](bool press) {
      return [code, press](const ObservedEvent& e) {
        return e.kind == ObservedEvent::Kind::key && e.detail == code && e.press == press;
      };
    };
    return observer.wait_for(seen(true)) && observer.wait_for(seen(false));
  };

  EXPECT_EQ(run("follow"), commands::Answer(R"("Event sent")"));
  EXPECT_TRUE(pressed(kKeyJ));
  // 100 bits at 100 per 100 bits: the action priced 100.
  EXPECT_EQ(run("bits"), commands::Answer(R"("Event sent")"));
  EXPECT_TRUE(pressed(kKeyC));
  // 25 viewers under a minimum of 26: logged, nothing pressed.
  observer.clear();
  EXPECT_EQ(run("raid"), commands::Answer(R"("Event sent")"));
  // Nothing signals that a key was not pressed, so the test allows half a second for a wrong press
  // to show up.
  std::this_thread::sleep_for(500ms);
  for (const auto& e : observer.events()) ADD_FAILURE() << "key " << e.detail << (e.press ? " down" : " up");
  EXPECT_EQ(app.log_texts().back(), "Raid from test: 25 viewers, below the minimum");

  // Tasks end first, while what they use still exists. The road goes before the engine because it
  // was built on a reference to it.
  pools.workers.stop();
  pools.blocking.stop();
  road.reset();
  engine.reset();
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace zt::app
