// The roulette's vote and chat post through the program's own Twitch requests, against the Twitch
// fake: the poll's requests as Twitch sees them, a token renewed on the way and written back, and
// the poll ended when Stop everything ends the spin.
#include <gtest/gtest.h>

#include "app/roulette_wiring.hpp"
#include "app/testing/app_fixture.hpp"
#include "app/twitch_login.hpp"
#include "codec/json/parse.hpp"
#include "fakes/twitch.hpp"
#include "platform/fake/pc/fake_pc.hpp"
#include "platform/linux/system_clock.hpp"
#include "shared/http/client.hpp"

namespace zt::app {
namespace {

using namespace std::chrono_literals;

records::RouletteOption option(std::string id) {
  records::RouletteOption o;
  o.id = id;
  o.name = "Option " + id;
  o.steps = {records::step::Delay{.ms = 1}};
  return o;
}

struct RouletteTwitch : ::testing::Test {
  RouletteTwitch() {
    auto context = std::make_unique<TwitchContext>();
    context->api = {.client = std::make_shared<const http::Client>(http::ClientSettings{
                        .user_agent = "t", .total_timeout = 15s, .ca_file = certificates.ca_file.string()}),
                    .id_url = fake.id_url(),
                    .helix_url = fake.helix_url(),
                    .clock = &clock,
                    .poll = {}};
    context->built_in_client_id = "builtinid";
    twitch = std::move(context);
    pc.windows.set_foreground(std::optional<platform::WindowId>());
    app.set([](records::Config& c) {
      c.roulette.enabled = true;
      c.roulette.vote = true;
      c.roulette.vote_s = 15;
      c.roulette.chat_announce = false;
      c.roulette.options = {option("a"), option("b")};
      c.twitch_auth = {.access = "stale",
                       .refresh = "refresh-0",
                       .broadcaster_id = "4711",
                       .login = "streamer",
                       .scopes = {"channel:manage:polls", "user:write:chat"},
                       .shared = false};
    });
    // The stored access token has expired: the first poll request is answered 401, the renewal
    // hands out "access-1".
    fake.accept("unused", "refresh-0");
    fake.server().route(
        "POST", "/helix/polls", [this](const httplib::Request& request, httplib::Response& response) {
          if (request.get_header_value("Authorization") == "Bearer stale") {
            response.status = 401;
            return response.set_content(R"({"status":401,"message":"Invalid OAuth token"})",
                                        "application/json");
          }
          response.set_content(R"({"data":[{"id":"poll 1","status":"ACTIVE"}]})", "application/json");
        });
    fake.server().answer(
        "GET", "/helix/polls", 200,
        R"({"data":[{"id":"poll 1","status":"COMPLETED","choices":[{"votes":0},{"votes":4}]}]})");
  }
  ~RouletteTwitch() {
    roulette.reset();
    engine.reset();
  }

  testing::AppFixture app;
  fakes::TestCertificates certificates = fakes::make_test_certificates();
  fakes::FakeTwitch fake{certificates};
  platform::SystemClock clock;
  platform::fake::FakePc pc{clock};
  std::unique_ptr<effects::EffectsEngine> engine =
      effects::spawn_effects_worker(clock, pc.bundle(), {.log = {}, .dim = {}, .media = {}});
  ai::AiState ai{"/nonexistent"};
  std::unique_ptr<TwitchContext> twitch;
  std::shared_ptr<roulette::Roulette> roulette = make_roulette(app.state, *engine, ai, twitch);
};

TEST_F(RouletteTwitch, TheVoteCreatesAndReadsThePollAndSpinsTheWinnerWithTheRenewedTokenSaved) {
  const records::Config config = app.state.config.read([](const records::Config& c) { return c; });
  EXPECT_TRUE(
      roulette->start_roulette(config, "Дима", 0, false).starts_with("Roulette: chat votes between "));
  ASSERT_TRUE(app.fake.clock.await_waiting(1)) << [&] {
    std::string all;
    for (const auto& line : app.log_texts()) all += line + "\n";
    for (const auto& r : fake.server().requests()) all += r.method + " " + r.target + "\n";
    return all;
  }();  // the poll is open: the vote waits for its end
  app.fake.clock.advance(17s);
  for (int i = 0; i < 500 && roulette->vote_running(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_FALSE(roulette->vote_running());

  const auto requests = fake.server().requests();
  std::vector<fakes::RecordedRequest> polls;
  for (const auto& r : requests) {
    if (r.path == "/helix/polls") polls.push_back(r);
  }
  ASSERT_EQ(polls.size(), 3u);  // refused, again with the new token, then read
  auto body = json::parse_json(polls[1].body);
  ASSERT_TRUE(body);
  EXPECT_EQ(body->find("broadcaster_id")->as_string(), "4711");
  EXPECT_EQ(body->find("duration")->as_unsigned(), 15u);
  EXPECT_EQ(body->find("title")->as_string(), "Roulette: what will it be?");
  EXPECT_EQ(polls[1].header("Client-Id"), "builtinid");
  EXPECT_EQ(polls[2].method, "GET");
  EXPECT_EQ(polls[2].target, "/helix/polls?broadcaster_id=4711&id=poll%201");

  // The second choice won: its candidate is picked.
  const std::string second = body->find("choices")->as_array()[1].find("title")->as_string();
  const auto lines = app.log_texts();
  EXPECT_NE(std::ranges::find(lines, "The roulette picked \"" + second + "\""), lines.end());
  // The renewal was written back while the stored refresh token was still the one it replaced.
  const auto auth = app.state.config.read([](const records::Config& c) { return c.twitch_auth; });
  EXPECT_TRUE(auth.access.starts_with("access-")) << auth.access;
  EXPECT_TRUE(auth.refresh.starts_with("refresh-") && auth.refresh != "refresh-0") << auth.refresh;
  EXPECT_EQ(polls[2].header("Authorization"), "Bearer " + auth.access);
  EXPECT_EQ(fake.refreshes(), 1);
}

// Stop everything while chat votes: the spin is told stopped, as news, and the poll it started is
// ended at Twitch rather than left running for a roulette that will not turn.
TEST_F(RouletteTwitch, StopEverythingDuringTheVoteEndsThePollAndIsToldStopped) {
  std::mutex ended_mutex;
  std::vector<std::string> ended;
  fake.server().route(
      "PATCH", "/helix/polls", [&](const httplib::Request& request, httplib::Response& response) {
        {
          std::lock_guard lock(ended_mutex);
          ended.push_back(request.body);
        }
        response.set_content(R"({"data":[{"id":"poll 1","status":"TERMINATED"}]})", "application/json");
      });
  const records::Config config = app.state.config.read([](const records::Config& c) { return c; });
  (void)roulette->start_roulette(config, "Дима", 0, false);
  ASSERT_TRUE(app.fake.clock.await_waiting(1));  // the poll is open
  effects::stop_all_effects(*engine);
  for (int i = 0; i < 500 && roulette->vote_running(); ++i) {
    app.fake.clock.advance(100ms);
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_FALSE(roulette->vote_running());

  {
    std::lock_guard lock(ended_mutex);
    ASSERT_EQ(ended.size(), 1u);
    auto body = json::parse_json(ended[0]);
    ASSERT_TRUE(body);
    EXPECT_EQ(body->find("broadcaster_id")->as_string(), "4711");
    EXPECT_EQ(body->find("id")->as_string(), "poll 1");
    EXPECT_EQ(body->find("status")->as_string(), "TERMINATED");
  }
  const auto patches = fake.server().requests_to("PATCH", "/helix/polls");
  ASSERT_EQ(patches.size(), 1u);
  EXPECT_TRUE(patches[0].header("Authorization").starts_with("Bearer access-"));
  std::vector<LogEntry> lines;
  app.state.log.with([&](const std::deque<LogEntry>& ring) { lines.assign(ring.begin(), ring.end()); });
  const auto stopped = std::ranges::find_if(
      lines, [](const LogEntry& l) { return l.text.starts_with("The roulette was stopped: \"Option "); });
  ASSERT_NE(stopped, lines.end());
  EXPECT_EQ(stopped->kind, "info");
  EXPECT_TRUE(std::ranges::none_of(lines, [](const LogEntry& l) { return l.kind == "error"; }));
}

}  // namespace
}  // namespace zt::app
