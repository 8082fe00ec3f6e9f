// A game's live state, end to end: Dota 2's post through curl reaches the running listener, and the
// layout tab's intent probe, through the command table, sends that hero and its items to the maker's
// service; a Counter-Strike 2 question right after carries none of Dota 2's.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <future>
#include <mutex>

#include "ai/gsi/listener.hpp"
#include "app/commands/command_table.hpp"
#include "app/commands/task_pools.hpp"
#include "app/donation_road.hpp"
#include "app/testing/app_fixture.hpp"
#include "codec/json/parse.hpp"
#include "codec/json/writer.hpp"
#include "fakes/http_server.hpp"
#include "platform/linux/pc/testing/x_desktop.hpp"

namespace zt::app {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kToken = "5f1e0c9a7b3d2e4f6a8c0b1d3e5f7a9c5f1e0c9a7b3d2e4f6a8c0b1d3e5f7a9c";

// curl's HTTP status for a post of `body` to the listener's `path`.
std::string curl_post(std::uint16_t port, const std::string& path, const std::string& body) {
  const std::string command =
      "curl -s -o /dev/null -w '%{http_code}' --max-time 30 -H 'Content-Type: "
      "application/json' --data-binary '" +
      body + "' http://127.0.0.1:" + std::to_string(port) + path + " 2>/dev/null";
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  char buffer[64];
  while (pipe && std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
  if (pipe) ::pclose(pipe);
  return out;
}

TEST(GameStateX11, TheGamesPostReachesTheIntentRequestOfItsGameOnly) {
  testing::AppFixture app;
  app.set([](records::Config& c) {
    c.game = "";
    c.game_exe = "";
    c.ai.game = "dota2";
  });
  const fakes::TestCertificates certs = fakes::make_test_certificates();
  fakes::FakeHttpServer maker{certs.server_cert, certs.server_key};
  std::mutex seen_lock;
  std::vector<std::string> bodies;
  maker.route("POST", "/intent", [&](const httplib::Request& req, httplib::Response& res) {
    const std::scoped_lock lock(seen_lock);
    bodies.push_back(req.body);
    res.set_content(R"({"action":"none","confidence":0.1})", "application/json");
  });

  char folder[] = "/tmp/zt-gsi-e2e-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  platform::x11::testing::XDesktop desk("", std::string(folder) + "/floated");
  auto engine = effects::spawn_effects_worker(
      desk.clock, desk.bundle(),
      {.log = [&app](std::string_view kind, const std::string& text) { log_line(app.state, kind, text); },
       .dim = {},
       .media = {}});
  // One AiState for the listener and the intent picker, as set-up shares it.
  const auto games = std::make_shared<ai::AiState>("/nonexistent");
  auto listener = ai::gsi::GsiListener::start(0, ai::gsi::GsiTarget{games, std::string(kToken)});
  ASSERT_TRUE(listener) << listener.error().key;
  http::ClientDefaults defaults;
  defaults.ca_file = certs.ca_file.string();
  http::HttpClients clients(defaults);
  auto road = std::make_unique<DonationRoad>(app.state, *engine, *games, clients,
                                             DonationRoadOptions{.feed = {"127.0.0.1", 9, ""},
                                                                 .session = {},
                                                                 .backoff = {},
                                                                 .maker_service_url = maker.base_url(),
                                                                 .maker_token = {},
                                                                 .clock = &desk.clock,
                                                                 .start_roulette = {}});
  commands::CommandContext context;
  context.state = &app.state;
  context.donations = road.get();
  commands::AppCommandTable table = commands::app_command_table();
  commands::TaskPools pools;
  auto probe = [&](const std::string& text) {
    std::promise<commands::Answer> answered;
    auto future = answered.get_future();
    platform::shell::Call call{"main", "ai_probe", R"({"text":")" + text + R"("})"};
    commands::Reply reply("ai_probe", [&](commands::Answer a) { answered.set_value(std::move(a)); });
    EXPECT_TRUE(table.dispatch(context, pools, call, reply));
    EXPECT_EQ(future.wait_for(60s), std::future_status::ready);
    return future.get();
  };
  auto last_request = [&]() -> json::Value {
    const std::scoped_lock lock(seen_lock);
    if (bodies.empty()) return json::Value::object();
    auto parsed = json::parse_json(bodies.back());
    return parsed ? *parsed : json::Value::object();
  };
  // The listener answers before it stores: wait for the hero to arrive.
  auto stored = [&](std::string_view game, std::string_view hero) {
    for (int i = 0; i < 3000; ++i) {
      if (ai::gsi_context_for(*games, game, std::chrono::steady_clock::now()) == hero) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  };

  // Dota 2 as the game posts it, with the token its config file carries (an empty slot is left out).
  const std::string dota = R"(,"hero":{"name":"npc_dota_hero_axe","health":600,"alive":true},)"
                           R"("items":{"slot0":{"name":"item_blink"},"slot1":{"name":"empty"},)"
                           R"("neutral0":{"name":"item_trinket"}}})";
  EXPECT_EQ(
      curl_post((*listener)->port(), "/dota2", R"({"auth":{"token":")" + std::string(kToken) + "\"}" + dota),
      "200");
  ASSERT_TRUE(stored("dota2", "npc_dota_hero_axe"));

  EXPECT_EQ(probe("jump"), commands::Answer(R"({"action":"none","confidence":0.1})"));
  json::Value asked = last_request();
  ASSERT_NE(asked.find("hero"), nullptr);
  EXPECT_EQ(asked.find("game")->as_string(), "dota2");
  EXPECT_EQ(asked.find("hero")->as_string(), "npc_dota_hero_axe");
  EXPECT_EQ(json::json_value_to_string(*asked.find("items")),
            R"({"item_1":"item_blink","neutral_item":"item_trinket"})");

  // The streamer switches to Counter-Strike 2: Dota 2's hero and items stay out of its question.
  app.set([](records::Config& c) { c.ai.game = "cs2"; });
  EXPECT_TRUE(probe("jump"));
  asked = last_request();
  ASSERT_NE(asked.find("game"), nullptr);
  EXPECT_EQ(asked.find("game")->as_string(), "cs2");
  EXPECT_EQ(asked.find("hero")->as_string(), "");
  EXPECT_EQ(json::json_value_to_string(*asked.find("items")), "{}");
  {
    const std::scoped_lock lock(seen_lock);
    EXPECT_EQ(bodies.size(), 2U);
  }

  pools.workers.stop();
  pools.blocking.stop();
  road.reset();
  listener->reset();
  engine.reset();
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace zt::app
