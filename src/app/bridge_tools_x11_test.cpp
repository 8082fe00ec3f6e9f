// The bridge on the running program's pieces: a tool call presses a game's key on the test display,
// and a donation from a real Socket.IO feed reaches a Python subscriber of the event stream.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "../../tests/peers/peer_process.hpp"
#include "app/bridge_tools.hpp"
#include "app/donation_road.hpp"
#include "app/testing/app_fixture.hpp"
#include "codec/json/writer.hpp"
#include "platform/linux/pc/testing/x_desktop.hpp"
#include "platform/linux/pc/testing/x_observer.hpp"

namespace zt::app {
namespace {

using namespace std::chrono_literals;
using platform::x11::testing::ObservedEvent;

// An X key code is the Linux input code plus 8: B is 48 and becomes 56, J is 36 and becomes 44.
constexpr unsigned kKeyB = 48 + 8, kKeyJ = 36 + 8;

records::AiAction key_action(std::string id, std::string code) {
  records::AiAction a;
  a.id = std::move(id);
  a.enabled = true;
  a.code = std::move(code);
  return a;
}

// Gives the reply's body, or an empty string when curl got no answer. The body is placed between
// single quotes for the shell and so must not hold one.
std::string curl_call(const std::string& port, const std::string& key, const std::string& body) {
  const std::string command = "curl -s --max-time 10 -H 'Authorization: Bearer " + key + "' --data-binary '" +
                              body + "' http://127.0.0.1:" + port + "/v1/call";
  std::string out;
  if (std::FILE* p = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    ::pclose(p);
  }
  return out;
}

// A bridge whose tools drive a real effects worker on an X test display, with an observer that
// sees the key events. A tool call goes from curl to the bridge, on to the engine and out as a key
// press.
struct Desk {
  Desk() {
    // mkdtemp writes the final name into folder itself, so it has to run before any path is built
    // from folder. A failure is only noted here; the constructor carries on.
    if (::mkdtemp(folder) == nullptr) ADD_FAILURE() << "no temporary folder";
    desk = std::make_unique<platform::x11::testing::XDesktop>("", std::string(folder) + "/floated");
    // The worker takes its clock and its devices from the desk, so the desk is made first. Its log
    // lines go to the fixture's state, where the tests read them.
    engine = effects::spawn_effects_worker(
        desk->clock, desk->bundle(),
        {.log = [this](std::string_view kind, const std::string& text) { log_line(app.state, kind, text); },
         .dim = {},
         .media = {}});
    app.fake.random.use_counting_bytes();
    register_bridge_tools(app.state, bridge_tool_effects(*engine), keyring);
    auto entry = keyring::keyring_get(keyring, "bridge:stream");
    // Leaves port empty, which each test checks before it calls the bridge.
    if (!entry || !*entry) return;
    port = std::to_string((*entry)->find("port")->as_unsigned());
    key = (*entry)->find("key")->as_string();
  }
  ~Desk() {
    // The engine ends before the folder is deleted, because the desk it works on was given a path
    // inside that folder.
    engine.reset();
    std::filesystem::remove_all(folder);
  }

  // True only when the key goes down and then comes up again, in that order; a key that stays down
  // does not count as pressed.
  bool pressed(unsigned code) {
    auto seen = [code](bool press) {
      return [code, press](const ObservedEvent& e) {
        return e.kind == ObservedEvent::Kind::key && e.detail == code && e.press == press;
      };
    };
    return observer.wait_for(seen(true)) && observer.wait_for(seen(false));
  }

  // mkdtemp needs a writable array that ends in six X's, which it replaces.
  char folder[32] = "/tmp/zt-bridge-XXXXXX";
  testing::AppFixture app;
  keyring::Keyring keyring{app.fake.folders.maker_dir(), app.fake.clock, app.fake.sealer};
  std::unique_ptr<platform::x11::testing::XDesktop> desk;
  platform::x11::testing::XObserver observer;
  std::unique_ptr<effects::EffectsEngine> engine;
  std::string port, key;
};

TEST(BridgeToolsX11, RunRulePressesAGamesKeyAndAFullQueueAnswersItsError) {
  Desk d;
  ASSERT_FALSE(d.port.empty());
  d.app.set([](records::Config& c) {
    c.game_exe = "";
    c.gap_ms = 0;
    // With room for one waiting job, the third "hold" is the first to be refused: one is running,
    // one waits.
    c.max_queue = 1;
    records::AiAction hold = key_action("hold", "KeyJ");
    // The key stays down for 1.5 seconds so that the first job is still busy while the next two
    // calls are made.
    hold.hold_s = 1.5f;
    c.ai.custom = {hold};
    c.ai.games["dota2"] = {key_action("blink", "KeyB")};
  });
  EXPECT_EQ(curl_call(d.port, d.key, R"({"tool":"run_rule","args":{"id":"blink"}})"),
            R"({"error":"No such rule","ok":false})");
  EXPECT_EQ(curl_call(d.port, d.key, R"({"tool":"run_rule","args":{"id":"dota2:blink"}})"),
            R"({"ok":true,"result":{"queued":"blink"}})");
  EXPECT_TRUE(d.pressed(kKeyB));

  // One job holds its key while one more waits; the next is refused.
  EXPECT_EQ(curl_call(d.port, d.key, R"({"tool":"run_rule","args":{"id":"hold"}})"),
            R"({"ok":true,"result":{"queued":"hold"}})");
  auto down = [](const ObservedEvent& e) {
    return e.kind == ObservedEvent::Kind::key && e.detail == kKeyJ && e.press;
  };
  // Seeing J go down proves that the first job has left the queue and is running. Without this
  // wait the second call could find it still waiting and be refused too early.
  ASSERT_TRUE(d.observer.wait_for(down));
  EXPECT_EQ(curl_call(d.port, d.key, R"({"tool":"run_rule","args":{"id":"hold"}})"),
            R"({"ok":true,"result":{"queued":"hold"}})");
  EXPECT_EQ(curl_call(d.port, d.key, R"({"tool":"run_rule","args":{"id":"hold"}})"),
            R"({"error":"Queue full (1), \"Action: hold\" skipped","ok":false})");
  const auto log = d.app.log_texts();
  // The refusal is written to the log in the same words as the reply.
  EXPECT_NE(std::find(log.begin(), log.end(), "Queue full (1), \"Action: hold\" skipped"), log.end());
  // A "hold" job may still be running or waiting here, so the effects are stopped before the
  // fixture is torn down.
  effects::stop_all_effects(*d.engine);
}

// Builds the command that makes the feed's test server send one donation; the amount is text, such
// as "150.50".
json::Value donation(int id, const char* amount) {
  json::Value alert = json::Value::object();
  alert.set("alert_type", 1);
  alert.set("id", id);
  alert.set("username", "Дима");
  alert.set("amount", amount);
  alert.set("currency", "RUB");
  alert.set("message", "привет");
  json::Value args = json::Value::array();
  // The alert travels as JSON text inside args, not as a nested object, so it is turned into text
  // once here and a second time with the whole command.
  args.push(json::json_value_to_string(alert));
  json::Value command = json::Value::object();
  command.set("emit", "donation");
  command.set("args", std::move(args));
  return command;
}

TEST(BridgeToolsX11, ADonationFromTheFeedReachesASubscribedClient) {
  Desk d;
  ASSERT_FALSE(d.port.empty());
  d.app.set([](records::Config& c) { c.token = "widget-token"; });
  zt::testing::PeerProcess feed(
      {"/usr/bin/node", zt::testing::source_dir() + "/tests/peers/socketio_server.cjs", "--tls", d.folder},
      "PORT");
  // An empty PORT means that the server never reported itself ready.
  ASSERT_NE(feed.value("PORT"), "") << "is socket.io installed (npm ci)?";
  zt::testing::PeerProcess client(
      {"/usr/bin/python3", zt::testing::source_dir() + "/tests/peers/bridge_client.py", d.port, d.key,
       std::string(bridge::kHelloLabel)},
      "READY");
  client.send_line("subscribe");
  // The stream has to be open before the donation is sent, so that the client is certain to be
  // subscribed when the event is published.
  ASSERT_TRUE(client.wait_value("OPEN", "1"));

  ai::AiState games("/nonexistent");
  http::HttpClients clients;
  auto road = std::make_unique<DonationRoad>(
      d.app.state, *d.engine, games, clients,
      DonationRoadOptions{
          .feed = {"localhost", static_cast<std::uint16_t>(std::stoi(feed.value("PORT"))), feed.value("CA")},
          .session = {.handshake = 5000ms, .read = 100ms, .max_message = 1u << 20},
          .backoff = {},
          .maker_service_url = "https://127.0.0.1:9",
          .maker_token = {},
          .clock = &d.desk->clock,
          .start_roulette = {}});
  road->restart();
  // Waits until the server has seen the program join with its token; a donation sent earlier would
  // have nobody to go to.
  ASSERT_TRUE(feed.wait_value("JOIN", "1 widget-token minor"));
  feed.send_line(json::json_value_to_string(donation(77, "150.50")));
  ASSERT_TRUE(feed.wait_value("DONE", "1"));
  ASSERT_TRUE(client.wait_value("COUNT", "1"));
  const std::string text = client.value("LAST");
  EXPECT_TRUE(text.starts_with(R"({"data":{)")) << text;
  // ts is the fake clock in whole seconds, so 1999 ms would give 1. The closing brace in the
  // searched text also fixes ts as the last key.
  EXPECT_NE(
      text.find(R"("event":"donation","ts":)" + std::to_string(d.app.fake.clock.unix_ms() / 1000) + "}"),
      std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("Дима")"), std::string::npos) << text;
  // The road was handed the state, the engine, the games and the clients, so it ends while they
  // all still exist.
  road.reset();
}

}  // namespace
}  // namespace zt::app
