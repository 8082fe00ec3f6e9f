// The donation road of the running program, end to end: a Socket.IO 2 server (npm socket.io@2) over
// TLS sends donations, and an X client watching the test display sees the keys they press.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "../../tests/peers/peer_process.hpp"
#include "app/donation_road.hpp"
#include "app/testing/app_fixture.hpp"
#include "codec/json/writer.hpp"
#include "platform/linux/pc/testing/x_desktop.hpp"
#include "platform/linux/pc/testing/x_observer.hpp"
#include "voice/reading.hpp"
#include "zav/i18n/i18n.hpp"

namespace zt::app {
namespace {

using namespace std::chrono_literals;
using platform::x11::testing::ObservedEvent;

constexpr unsigned kX = 8;  // X key code = evdev code + 8
constexpr unsigned kKeyJ = 36 + kX, kKeyC = 46 + kX;

records::AiAction key_action(std::string id, std::string code, double price, bool by_price,
                             std::string words) {
  records::AiAction a;
  a.id = std::move(id);
  a.enabled = true;
  a.amount_on = by_price;
  a.min_amount = price;
  a.code = std::move(code);
  a.words = std::move(words);
  return a;
}

json::Value donation(int id, const char* amount, const char* message) {
  json::Value alert = json::Value::object();
  alert.set("alert_type", 1);
  alert.set("id", id);
  alert.set("username", "Дима");
  alert.set("amount", amount);
  alert.set("currency", "RUB");
  alert.set("message", message);
  json::Value args = json::Value::array();
  args.push(json::json_value_to_string(alert));  // the feed's usual form: the alert as a JSON text
  json::Value command = json::Value::object();
  command.set("emit", "donation");
  command.set("args", std::move(args));
  return command;
}

TEST(DonationRoadX11, DonationsFromTheFeedPressTheirKeysOnTheDesktop) {
  testing::AppFixture app;
  app.set([](records::Config& c) {
    c.token = "widget-token";
    c.game = "";
    c.game_exe = "";
    c.gap_ms = 0;
    c.ai.cooldown_s = 0;
    c.ai.custom = {key_action("jump", "KeyJ", 100, true, ""),
                   key_action("crouch", "KeyC", 10, false, "присядь, crouch")};
  });

  char folder[] = "/tmp/zt-road-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  zt::testing::PeerProcess peer(
      {"/usr/bin/node", zt::testing::source_dir() + "/tests/peers/socketio_server.cjs", "--tls", folder},
      "PORT");
  ASSERT_NE(peer.value("PORT"), "") << "is socket.io installed (npm ci)?";
  int commands = 0;
  auto tell = [&](const json::Value& command) {
    peer.send_line(json::json_value_to_string(command));
    ASSERT_TRUE(peer.wait_value("DONE", std::to_string(++commands)));
  };

  platform::x11::testing::XDesktop desk("", std::string(folder) + "/floated");
  platform::x11::testing::XObserver observer;
  auto engine = effects::spawn_effects_worker(
      desk.clock, desk.bundle(),
      {.log = [&app](std::string_view kind, const std::string& text) { log_line(app.state, kind, text); },
       .dim = {},
       .media = {}});
  ai::AiState games("/nonexistent");
  http::HttpClients clients;
  auto road = std::make_unique<DonationRoad>(
      app.state, *engine, games, clients,
      DonationRoadOptions{
          .feed = {"localhost", static_cast<std::uint16_t>(std::stoi(peer.value("PORT"))), peer.value("CA")},
          .session = {.handshake = 5000ms, .read = 100ms, .max_message = 1u << 20},
          .backoff = {},
          .maker_service_url = "https://127.0.0.1:9",
          .maker_token = {},
          .clock = &desk.clock,
          .start_roulette = {}});
  road->restart();
  ASSERT_TRUE(peer.wait_value("JOIN", "1 widget-token minor"));

  // A press and its release.
  auto pressed = [&](unsigned code) {
    const auto seen = [code](bool press) {
      return [code, press](const ObservedEvent& e) {
        return e.kind == ObservedEvent::Kind::key && e.detail == code && e.press == press;
      };
    };
    return observer.wait_for(seen(true)) && observer.wait_for(seen(false));
  };
  // The price of a key, to the cent.
  tell(donation(900, "100.00", ""));
  EXPECT_TRUE(pressed(kKeyJ));
  // Its trigger words, whatever the price.
  tell(donation(901, "15", "Присядь!"));
  EXPECT_TRUE(pressed(kKeyC));
  // A repeat of a donation the feed already gave presses nothing.
  observer.clear();
  tell(donation(900, "100.00", ""));
  std::this_thread::sleep_for(500ms);
  for (const auto& e : observer.events()) ADD_FAILURE() << "key " << e.detail << (e.press ? " down" : " up");

  // One that cannot be read presses nothing either, and the feed says whose it was and why.
  tell(donation(902, "Infinity", "jump"));
  const std::string dropped =
      i18n::tr("alerts.dropped", {{"who", "Дима"}, {"why", i18n::tr("alerts.drop_no_amount")}});
  for (int i = 0; i < 1000 && std::ranges::count(app.log_texts(), dropped) == 0; ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(std::ranges::count(app.log_texts(), dropped), 1) << ::testing::PrintToString(app.log_texts());
  for (const auto& e : observer.events()) ADD_FAILURE() << "key " << e.detail << (e.press ? " down" : " up");

  // Quit: a donation the feed hands over now, on this thread, leaves no line and queues nothing.
  begin_exit(app.state);
  const std::size_t lines = app.log_texts().size();
  donations::DonationAlert late;
  late.id = "903";
  late.username = "Дима";
  late.currency = "RUB";
  late.amount = late.amount_main = 100;
  road->on_donation_event(late);
  EXPECT_EQ(app.log_texts().size(), lines);
  EXPECT_EQ(effects::pending_jobs(*engine), 0u);

  road.reset();
  engine.reset();
  for (const auto& e : observer.events()) ADD_FAILURE() << "key " << e.detail << (e.press ? " down" : " up");
  const auto statuses = app.emitted("status");
  ASSERT_GE(statuses.size(), 2u);
  EXPECT_EQ(statuses[1], R"({"state":"online","detail":""})");
  std::filesystem::remove_all(folder);
}

TEST(DonationRoadX11, ADonationFromTheMinimumUpIsReadAloud) {
  testing::AppFixture app;
  app.set([](records::Config& c) {
    c.token = "widget-token";
    c.game = "";
    c.game_exe = "";
    c.gap_ms = 0;
    c.ai.custom = {};
    c.tts.enabled = true;
    c.tts.donation_min = 50;
  });
  char folder[] = "/tmp/zt-road-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  zt::testing::PeerProcess peer(
      {"/usr/bin/node", zt::testing::source_dir() + "/tests/peers/socketio_server.cjs", "--tls", folder},
      "PORT");
  ASSERT_NE(peer.value("PORT"), "") << "is socket.io installed (npm ci)?";
  int commands = 0;
  auto tell = [&](const json::Value& command) {
    peer.send_line(json::json_value_to_string(command));
    ASSERT_TRUE(peer.wait_value("DONE", std::to_string(++commands)));
  };
  platform::x11::testing::XDesktop desk("", std::string(folder) + "/floated");
  auto engine = effects::spawn_effects_worker(desk.clock, desk.bundle(), {.log = {}, .dim = {}, .media = {}});
  ai::AiState games("/nonexistent");
  http::HttpClients clients;
  voice::TtsQueue queue(
      desk.clock, std::filesystem::path(folder) / "tts", [](std::string_view, std::string) {},
      [] { return std::string("tok"); });
  voice::VoiceControls controls{app.state.config, queue, app.state.learning_command, {}};
  auto road = std::make_unique<DonationRoad>(
      app.state, *engine, games, clients,
      DonationRoadOptions{
          .feed = {"localhost", static_cast<std::uint16_t>(std::stoi(peer.value("PORT"))), peer.value("CA")},
          .session = {.handshake = 5000ms, .read = 100ms, .max_message = 1u << 20},
          .backoff = {},
          .maker_service_url = "https://127.0.0.1:9",
          .maker_token = {},
          .clock = &desk.clock,
          .start_roulette = {}});
  road->handler().speak_donation = [&controls](const records::Config& settings, const std::string& name,
                                               double amount, const std::string& text) {
    voice::speak_donation(controls, settings, name, amount, text);
  };
  road->restart();
  ASSERT_TRUE(peer.wait_value("JOIN", "1 widget-token minor"));

  tell(donation(910, "49.99", "not read"));
  tell(donation(911, "50", "спасибо за стрим"));
  for (int i = 0; i < 1000 && voice::tts_queue_len(queue) == 0; ++i) std::this_thread::sleep_for(5ms);
  road.reset();
  ASSERT_EQ(voice::tts_queue_len(queue), 1u);
  const auto item = queue.take();
  ASSERT_TRUE(item);
  EXPECT_EQ(item->text, i18n::tr("voice.donated", {{"name", "Дима"}, {"text", "спасибо за стрим"}}));
  engine.reset();
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace zt::app
