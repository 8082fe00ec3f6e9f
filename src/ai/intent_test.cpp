/*
 * Runs the intent picker against a local TLS server that plays the intent service, with the log
 * and the effects queue replaced by vectors. A test sets `reply`, calls the picker, then checks
 * the outcome together with the request bodies, log lines and queued rules that the callbacks
 * collected. The picker's clock is a plain member moved by hand, so freshness and cooldowns are
 * tested without waiting. The slow-service test alone depends on real time.
 */
#include "ai/intent.hpp"

#include <gtest/gtest.h>

#include "codec/json/parse.hpp"
#include "codec/json/writer.hpp"
#include "fakes/http_server.hpp"
#include "shared/http/clients.hpp"
#include "zav/i18n/i18n.hpp"

namespace zt::ai {
namespace {

using namespace std::chrono_literals;

// Fills in a usable key, so that an accepted answer can become input steps; fields not set here
// keep their defaults. With no custom name, the names in requests and messages come from the game
// document or fall back to the id.
records::AiAction action(std::string id, double price) {
  records::AiAction a;
  a.id = std::move(id);
  a.enabled = true;
  a.min_amount = price;
  a.code = "KeyF";
  return a;
}

// The members are built in declaration order and depend on it: the server reads the certificates,
// and the service's initializer calls `client`, which fills `clients`, and asks the running server
// for its address. The callbacks capture `this`, so the later members work on the vectors and the
// clock above them.
class IntentPicker : public ::testing::Test {
 protected:
  // Runs before the first fixture is constructed, which matters because the `server` member
  // dereferences `certs_` in its initializer. One set of certificates serves the whole suite.
  static void SetUpTestSuite() { certs_ = new fakes::TestCertificates(fakes::make_test_certificates()); }
  static void TearDownTestSuite() {
    delete certs_;
    certs_ = nullptr;
  }

  void SetUp() override {
    i18n::i18n_reset_for_tests();
    // Short texts that expose each placeholder, so a test can check the values put in. Messages
    // left out of this catalogue come back as their bare key, such as "ai.no_game".
    ASSERT_TRUE(i18n::i18n_add_catalogue(i18n::Lang::en, R"({"ai":{
      "unsure":"unsure {conf} {name}", "too_cheap":"cheap {name} {price} {amount}", "not_found":"not found {text}",
      "error":"error: {error}", "understood":"understood {text} as {name}", "key":"Action: {name}"}})"));
    config.ai.enabled = true;
    config.ai.game = "dota2";
    config.ai.min_confidence = 0.7f;
    // No cooldown by default, so the outcome table can fire "jump" twice without the clock moving.
    config.ai.cooldown_s = 0;
    // "both" and "off" are priced at 1, so a donation of 300 would afford them: what keeps them
    // from firing is the candidate filter, not the price.
    auto both = action("both", 1);
    both.require_both = true;
    auto off = action("off", 1);
    off.enabled = false;
    config.ai.custom = {action("general", 50)};
    config.ai.games["dota2"] = {action("jump", 300), both, off, action("tp", 100)};
    // "jump" has two names to tell their uses apart: the request carries the Russian one, messages
    // in English carry "Jump". "tp_base" is in this document but not among the configured actions,
    // where the teleport is "tp".
    ai.set_game_doc("dota2",
                    *json::parse_json(R"({"actions":[{"id":"jump","name_ru":"Прыжок","name_en":"Jump"},
        {"id":"tp_base","name_en":"Home"}]})"));
    // The handler reads `reply` when a request arrives, so a test can change the answer between
    // two calls without a new route.
    server.route("POST", "/intent", [this](const httplib::Request& req, httplib::Response& res) {
      bodies.push_back(req.body);
      res.set_content(reply, "application/json");
    });
  }
  void TearDown() override { i18n::i18n_reset_for_tests(); }

  // Trusts the test certificates through `ca_file`. Each call replaces `clients`, which destroys
  // the previous set, so a test that needs another time-out calls this once and uses the result
  // from then on.
  std::shared_ptr<const http::Client> client(std::chrono::milliseconds total) {
    http::ClientDefaults defaults;
    defaults.ca_file = certs_->ca_file.string();
    clients = std::make_unique<http::HttpClients>(defaults);
    return clients->build_http_client(total);
  }

  IntentOutcome ask(double amount, const std::string& text, bool test = false) {
    return interpret_ai_intent(intent, config, amount, text, "Маша", 0, test);
  }

  static fakes::TestCertificates* certs_;
  records::Config config;
  AiState ai{"/nonexistent"};
  MonoTime now{std::chrono::hours(1)};
  std::vector<std::string> log;
  std::vector<records::Rule> queued;
  std::vector<std::string> bodies;
  // A test that sets no answer of its own gets "none", which ends in a pass and queues nothing.
  std::string reply = R"({"action":"none","confidence":0.9})";
  fakes::FakeHttpServer server{certs_->server_cert, certs_->server_key};
  std::unique_ptr<http::HttpClients> clients;
  MakerService service{client(12000ms), server.base_url(), [] { return std::string("tok"); }};
  http::ServiceNotices notices{[this] { return now; }};
  AiServices services{ai,
                      [this](std::string_view kind, const std::string& text) {
                        log.push_back(std::string(kind) + ": " + text);
                      },
                      [] { return std::string(); },
                      [this](const records::Config&, records::Rule r, const std::string&, std::uint32_t,
                             bool) { queued.push_back(std::move(r)); },
                      [this] { return now; }};
  IntentServices intent{services, service, notices};
};
fakes::TestCertificates* IntentPicker::certs_ = nullptr;

TEST_F(IntentPicker, SendsTheCandidatesAndFreshGameStateOnly) {
  ai.set_gsi_context("dota2", "npc_dota_hero_axe", now);
  // "slot0" is reported twice; the later "item_bkb" is the one expected in the body.
  ai.set_gsi_items("dota2", {{"slot0", "item_blink"}, {"slot1", "item_tango"}, {"slot0", "item_bkb"}});
  (void)ask(300, "прыгай");
  ASSERT_EQ(bodies.size(), 1u);
  // Compares the whole body as text, so the key order counts too. The general action comes before
  // the game's own, "both" and "off" are absent, and actions without a known name are sent under
  // their id.
  EXPECT_EQ(
      bodies[0],
      R"({"actions":[{"id":"general","name":"general"},{"id":"jump","name":"Прыжок"},{"id":"tp","name":"tp"}],)"
      R"("game":"dota2","hero":"npc_dota_hero_axe","items":{"slot0":"item_bkb","slot1":"item_tango"},)"
      R"("text":"прыгай"})");
  auto sent = server.requests().back();
  EXPECT_EQ(sent.header("authorization"), "Bearer tok");
  EXPECT_EQ(sent.header("accept-language"), "en");

  // Items reported for another game never go along, even while a hero is fresh.
  ai.set_gsi_items("cs2", {{"slot0", "weapon_ak47"}});
  (void)ask(300, "x");
  EXPECT_NE(bodies[1].find(R"("hero":"npc_dota_hero_axe","items":{})"), std::string::npos) << bodies[1];

  // 130 s old: neither hero nor items.
  ai.set_gsi_items("dota2", {{"slot0", "item_blink"}});
  // The items were reported again just before this, yet they are expected to be dropped:
  // `set_gsi_items` takes no time, so freshness hangs on the moment given to `set_gsi_context`.
  now += 130s;
  (void)ask(300, "x");
  EXPECT_NE(bodies[2].find(R"("hero":"","items":{})"), std::string::npos) << bodies[2];
}

TEST_F(IntentPicker, Outcomes) {
  struct Case {
    std::string reply;
    double amount;
    IntentOutcome::Kind kind;
    std::string text;  // outcome text
    std::string logged;
  };
  const Case cases[] = {
      {R"({"action":"none","confidence":1})", 300, IntentOutcome::Kind::pass, "",
       "skip: not found дай прыжок"},
      {R"({"action":"off","confidence":1})", 300, IntentOutcome::Kind::pass, "",
       "skip: not found дай прыжок"},
      {R"({"action":"both","confidence":1})", 300, IntentOutcome::Kind::pass, "",
       "skip: not found дай прыжок"},
      {R"({"action":5,"confidence":1})", 300, IntentOutcome::Kind::pass, "", "skip: not found дай прыжок"},
      {R"({"action":"jump","confidence":0.55})", 300, IntentOutcome::Kind::pass, "", "skip: unsure 55 Jump"},
      {R"({"action":"jump"})", 300, IntentOutcome::Kind::pass, "", "skip: unsure 0 Jump"},
      {R"({"action":"jump","confidence":0.9})", 299.99, IntentOutcome::Kind::refused, "cheap Jump 300 299.99",
       "skip: cheap Jump 300 299.99"},
      {R"({"action":"jump","confidence":0.9,"via":"alias"})", 299.996, IntentOutcome::Kind::fired, "Jump",
       "info: understood дай прыжок as Jump"},
      {R"({"action":"tp_base","confidence":0.9})", 100, IntentOutcome::Kind::fired, "Home",
       "info: understood дай прыжок as Home"},
      // Beyond what a float holds: taken as the largest of its sign.
      {R"({"action":"jump","confidence":1e300})", 300, IntentOutcome::Kind::fired, "Jump",
       "info: understood дай прыжок as Jump"},
      {R"({"action":"jump","confidence":-1e300})", 300, IntentOutcome::Kind::pass, "", ""},
      {R"(not json)", 300, IntentOutcome::Kind::pass, "", ""},
  };
  for (const auto& c : cases) {
    reply = c.reply;
    log.clear();
    auto out = ask(c.amount, "дай прыжок");
    EXPECT_EQ(out.kind, c.kind) << c.reply;
    EXPECT_EQ(out.text, c.text) << c.reply;
    // An empty `logged` means the log is not checked for that case, not that it must be empty.
    if (!c.logged.empty()) {
      EXPECT_EQ(log.empty() ? "" : log.front(), c.logged) << c.reply;
    }
  }
  // Three cases fire, in table order: "jump" at 299.996, "tp_base" at 100, and "jump" with the
  // oversized confidence. The queue is not cleared between cases, so a wrongly fired one would
  // change this count.
  ASSERT_EQ(queued.size(), 3u);
  EXPECT_EQ(queued[0].id, "ai-jump");
  // The answer "tp_base" is carried out with the configured "tp" action, at its price of 100 and
  // with its key, but under the answered id, which is what selects the special timing.
  EXPECT_EQ(queued[1].id, "ai-tp_base");
  EXPECT_EQ(queued[2].id, "ai-jump");
  // "tp" pressed twice with the teleport-home timing.
  EXPECT_EQ(queued[1].steps[0],
            records::Step(records::step::Key{.code = "KeyF", .hold_ms = 40, .repeat = 2, .gap_ms = 80}));
}

TEST_F(IntentPicker, CooldownsAndTests) {
  config.ai.cooldown_s = 30;
  reply = R"({"action":"jump","confidence":0.9})";
  EXPECT_EQ(ask(300, "x").kind, IntentOutcome::Kind::fired);
  EXPECT_EQ(ask(300, "x").kind, IntentOutcome::Kind::refused);
  EXPECT_EQ(ask(300, "x", true).kind, IntentOutcome::Kind::fired);  // a test is not held back
  // 31 s is just past the 30 s cooldown that the first call started.
  now += 31s;
  EXPECT_EQ(ask(300, "x").kind, IntentOutcome::Kind::fired);
}

TEST_F(IntentPicker, NoGameNoCandidatesAndAFailingService) {
  // Both game settings are emptied and the foreground callback returns an empty name, so no source
  // is left from which a game could be found.
  config.ai.game.clear();
  config.game = "";
  EXPECT_EQ(ask(300, "x").kind, IntentOutcome::Kind::pass);
  EXPECT_EQ(log.back(), "skip: ai.no_game");
  EXPECT_FALSE(ai_probe(intent, config, "x"));
  EXPECT_EQ(ai_probe(intent, config, "x").error(), "ai.pick_game");

  config.ai.game = "dota2";
  records::Config empty = config;
  empty.ai.custom.clear();
  empty.ai.games.clear();
  log.clear();
  // With a game but no candidates the picker passes silently, unlike the logged pass without a
  // game.
  EXPECT_EQ(interpret_ai_intent(intent, empty, 300, "x", "w", 0, false).kind, IntentOutcome::Kind::pass);
  EXPECT_TRUE(log.empty());
  // `bodies` is not cleared in this test, so this also proves that the calls and probes without a
  // game sent no request.
  EXPECT_TRUE(bodies.empty());
  // The probe still asks, with no actions, and answers exactly what came.
  reply = R"({"action":"none","confidence":0.25,"via":"ability"})";
  auto probed = ai_probe(intent, empty, "что-то");
  ASSERT_TRUE(probed) << probed.error();
  EXPECT_EQ(json::json_value_to_string(*probed), R"({"action":"none","confidence":0.25,"via":"ability"})");
  EXPECT_NE(bodies.back().find(R"("actions":[])"), std::string::npos);
  EXPECT_TRUE(log.empty());

  // Replaces the route from `SetUp`. `ask` uses the fixture's own config, which still has
  // candidates, so the request is really sent and the failure comes from the server.
  server.route("POST", "/intent", [](const httplib::Request&, httplib::Response& res) { res.status = 500; });
  auto failed = ask(300, "x");
  EXPECT_EQ(failed.kind, IntentOutcome::Kind::pass);
  ASSERT_GE(log.size(), 2u);
  // The first "error" is the log kind, the second is the start of the catalogue's text. The line
  // after it is a service notice, shown by its key because the catalogue has no text for it.
  EXPECT_TRUE(log[0].starts_with("error: error: ")) << log[0];
  EXPECT_TRUE(log[1].starts_with("error: server.down")) << log[1];
}

// The service's time limit (12 s in the program; short here) ends the wait and the price decides.
TEST_F(IntentPicker, ASlowServiceIsAnError) {
  server.stall("POST", "/slow", "{");
  // The service adds "/intent" to its base address, so the request lands on the stalled
  // "/slow-base/intent" route.
  MakerService slow(client(300ms), server.base_url() + "/slow-base", [] { return std::string(); });
  server.stall("POST", "/slow-base/intent", "{");
  IntentServices slow_intent{services, slow, notices};
  const auto started = std::chrono::steady_clock::now();
  auto out = interpret_ai_intent(slow_intent, config, 300, "x", "w", 0, false);
  // 5 s is far above the 300 ms limit but below the fixture's usual 12 s, so passing shows that
  // the short time-out ended the wait.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  // Lets the held responses go before the fixture destroys the server.
  server.release_stalls();
  EXPECT_EQ(out.kind, IntentOutcome::Kind::pass);
  ASSERT_FALSE(log.empty());
  EXPECT_TRUE(log[0].starts_with("error: error: ")) << log[0];
  EXPECT_TRUE(queued.empty());
}

}  // namespace
}  // namespace zt::ai
