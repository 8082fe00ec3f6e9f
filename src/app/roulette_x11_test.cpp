// The roulette in the running program's pieces: a donation of its price from a real Socket.IO feed
// spins it, the page and the main window hear of the spin, and the winner's key is pressed on the
// test display after the animation, with the streamer's input blocked throughout.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "../../tests/peers/peer_process.hpp"
#include "app/donation_road.hpp"
#include "app/roulette_wiring.hpp"
#include "app/testing/app_fixture.hpp"
#include "app/twitch_login.hpp"
#include "codec/json/parse.hpp"
#include "codec/json/writer.hpp"
#include "platform/linux/pc/testing/x_desktop.hpp"
#include "platform/linux/pc/testing/x_observer.hpp"
#include "platform/linux/pc/x_connection.hpp"

namespace zt::app {
namespace {

using namespace std::chrono_literals;
using platform::x11::testing::ObservedEvent;

// X keycodes are the kernel's key codes plus 8, so K, 37 there, arrives as 45.
constexpr unsigned kKeyK = 37 + 8;

// Keeps just the "ev" of each message, in order of arrival. Text that does not parse is noted as
// "<bad>", so it shows up in the final comparison. The mutex guards `kinds` between the sender and
// the test's own read.
struct Sink final : roulette::PageSink {
  void send(const std::string& text) override {
    std::lock_guard lock(mutex);
    auto value = json::parse_json(text);
    kinds.push_back(value ? value->find("ev")->as_string() : "<bad>");
  }
  [[nodiscard]] std::string url() const override { return ""; }
  std::mutex mutex;
  std::vector<std::string> kinds;
};

json::Value donation(int id, const char* amount) {
  json::Value alert = json::Value::object();
  alert.set("alert_type", 1);
  alert.set("id", id);
  alert.set("username", "Дима");
  alert.set("amount", amount);
  alert.set("currency", "RUB");
  alert.set("message", "");
  json::Value args = json::Value::array();
  // The alert travels as JSON text inside the argument list, so the feed emits one string argument
  // that the receiver has to parse again.
  args.push(json::json_value_to_string(alert));
  json::Value command = json::Value::object();
  command.set("emit", "donation");
  command.set("args", std::move(args));
  return command;
}

// The polling loops below go on as soon as their condition holds and give up after a fixed number
// of 10 ms steps; the check after each loop then reports the failure.
TEST(RouletteX11, ADonationOfThePriceSpinsAndPressesTheWinnersKeyWithInputBlocked) {
  testing::AppFixture app;
  app.set([](records::Config& c) {
    c.token = "widget-token";
    c.game_exe = "";
    c.gap_ms = 0;
    c.roulette.enabled = true;
    // The donation sent below is for exactly this price.
    c.roulette.amount = 300;
    // Four seconds give the "ms":4000 of the spin event and, with 900 ms more, the 4900 ms wait
    // before the key.
    c.roulette.spin_s = 4;
    c.roulette.chat_announce = false;
    records::RouletteOption o;
    o.id = "k";
    o.name = "Кнопка K";
    o.cooldown_s = 120;
    // Held long enough that the observer, which reads the devices only when it gets to the press
    // (late on a loaded machine), still finds the block that ends with the effect.
    o.steps = {records::step::Key{.code = "KeyK", .hold_ms = 1500}};
    // With a single option the draw has one possible winner, so the log line, the events and the
    // key can be checked exactly.
    c.roulette.options = {o};
  });
  char folder[] = "/tmp/zt-roulette-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  zt::testing::PeerProcess feed(
      {"/usr/bin/node", zt::testing::source_dir() + "/tests/peers/socketio_server.cjs", "--tls", folder},
      "PORT");
  ASSERT_NE(feed.value("PORT"), "") << "is socket.io installed (npm ci)?";

  platform::x11::testing::XDesktop desk(ZT_INPUT_WATCHDOG, std::string(folder) + "/floated");
  platform::x11::testing::XObserver observer;
  auto engine = effects::spawn_effects_worker(
      desk.clock, desk.bundle(),
      {.log = [&app](std::string_view kind, const std::string& text) { log_line(app.state, kind, text); },
       .dim = {},
       .media = {}});
  ai::AiState games("/nonexistent");
  // Left empty for a run without Twitch. It has to be a named variable, since the roulette keeps a
  // reference to it.
  const std::unique_ptr<TwitchContext> no_twitch;
  auto spinner = make_roulette(app.state, *engine, games, no_twitch);
  auto sink = std::make_shared<Sink>();
  // Set before any donation can arrive, so that the page's spin event is not missed.
  spinner->set_page_sink(sink);
  http::HttpClients clients;
  auto road = std::make_unique<DonationRoad>(
      app.state, *engine, games, clients,
      DonationRoadOptions{
          .feed = {"localhost", static_cast<std::uint16_t>(std::stoi(feed.value("PORT"))), feed.value("CA")},
          .session = {.handshake = 5000ms, .read = 100ms, .max_message = 1u << 20},
          .backoff = {},
          .maker_service_url = "https://127.0.0.1:9",
          .maker_token = {},
          .clock = &desk.clock,
          .start_roulette = [&spinner](const records::Config& config, const std::string& who,
                                       std::uint32_t delay, bool test) {
            // Reached through a reference to `spinner`, so the road must be gone before the
            // spinner is.
            return spinner->start_roulette(config, who, delay, test);
          }});
  road->restart();
  // A donation emitted before the client has joined could be lost, so wait for the join first.
  ASSERT_TRUE(feed.wait_value("JOIN", "1 widget-token minor"));

  auto display = std::move(platform::x11::open_display().value());
  std::vector<std::size_t> floated_at_key;
  // The devices are counted at the press itself; a count made after the effect would find the
  // block already lifted.
  observer.on_event([&](const ObservedEvent& e) {
    if (e.kind == ObservedEvent::Kind::key && e.detail == kKeyK && e.press) {
      floated_at_key.push_back(platform::x11::testing::floating_devices(display.get()).size());
    }
  });
  // Taken before the donation is sent, so the measured time covers the whole wait and the lower
  // bound below holds on a slow machine too.
  const auto sent = std::chrono::steady_clock::now();
  feed.send_line(json::json_value_to_string(donation(500, "300")));
  ASSERT_TRUE(feed.wait_value("DONE", "1"));
  auto logged = [&](const std::string& line) {
    const auto lines = app.log_texts();
    return std::ranges::find(lines, line) != lines.end();
  };
  for (int i = 0; i < 200 && !logged("The roulette picked \"Кнопка K\""); ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(logged("The roulette picked \"Кнопка K\""));

  // The spin event, then the key after the 4900 ms delay step.
  for (int i = 0; i < 300 && app.emitted("roulette").empty(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_FALSE(app.emitted("roulette").empty());
  // The full 120 s cooldown is already in the spin event, before the key is pressed.
  EXPECT_EQ(app.emitted("roulette")[0],
            R"({"cooldowns":{"k":120},"ev":"spin","ms":4000,"name":"Кнопка K","winner":"k"})");
  // The block begins with the effect's first step, the animation's wait, long before the key.
  for (int i = 0; i < 200 && platform::x11::testing::floating_devices(display.get()).size() != 2; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  // A floating device is detached from its master pointer or keyboard, so its input no longer
  // drives the desktop. Here two float during the block and none after it.
  EXPECT_EQ(platform::x11::testing::floating_devices(display.get()).size(), 2u)
      << "input blocked during the wait";
  // Waits for the release, not the press, so the handler above has already stored its count. The
  // animation's 4.9 s and the key's 1.5 s hold make about 6.4 s, well within the limit.
  ASSERT_TRUE(observer.wait_for(
      [](const ObservedEvent& e) {
        return e.kind == ObservedEvent::Kind::key && e.detail == kKeyK && !e.press;
      },
      15s));
  EXPECT_GE(std::chrono::steady_clock::now() - sent, 4900ms);
  // Exactly one press is expected; this also guards the index on the next check.
  ASSERT_EQ(floated_at_key.size(), 1u);
  EXPECT_EQ(floated_at_key[0], 2u) << "input still blocked at the winner's key";
  for (int i = 0; i < 300 && app.emitted("roulette").size() < 2; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(app.emitted("roulette").size(), 2u);
  // The cooldown has been running since the spin, so its value depends on timing: 115 after five
  // seconds, for example. The prefix accepts any number that starts with 1.
  EXPECT_TRUE(app.emitted("roulette")[1].starts_with(R"({"cooldowns":{"k":1)")) << app.emitted("roulette")[1];
  EXPECT_TRUE(app.emitted("roulette")[1].ends_with(R"(},"ev":"done"})"));
  {
    std::lock_guard lock(sink->mutex);
    // The ends differ: the main window is told "done", while the page is sent its "options" again.
    EXPECT_EQ(sink->kinds, (std::vector<std::string>{"spin", "options"}));
  }
  for (int i = 0; i < 200 && !platform::x11::testing::floating_devices(display.get()).empty(); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(platform::x11::testing::floating_devices(display.get()).empty());

  // Users go before what they use: the road calls the spinner, and the spinner's callbacks reach
  // the engine.
  road.reset();
  spinner.reset();
  engine.reset();
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace zt::app
