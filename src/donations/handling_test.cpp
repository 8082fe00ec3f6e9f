/*
 * Runs the real handler and matcher against callbacks that only record what they were asked to do.
 * The fixture's lists show how far an alert got: feed lines, bridge events, spoken texts and fired
 * effects. Tests change `config` or a service between calls and then compare counts, which keep
 * growing within one test. Each alert needs an id of its own, unless the repeat check is what is
 * being tested.
 */
#include "donations/handling.hpp"

#include <gtest/gtest.h>

#include "codec/json/writer.hpp"
#include "zav/i18n/i18n.hpp"

namespace zt::donations {
namespace {

// Both amounts are equal, so the display line has no "≈" part unless a test changes one of them.
DonationAlert alert(std::string id, double amount, std::string message = {}) {
  DonationAlert a;
  a.id = std::move(id);
  a.username = "Маша";
  a.currency = "RUB";
  a.amount = amount;
  a.amount_main = amount;
  a.message = std::move(message);
  return a;
}

class Handling : public ::testing::Test {
 protected:
  void SetUp() override {
    i18n::i18n_reset_for_tests();
    // Only some texts are given. A key without one comes back as itself, which is why tests expect
    // lines such as "donations.test_off".
    ASSERT_TRUE(i18n::i18n_add_catalogue(i18n::Lang::en, R"({
      "common": {"anonymous": "Anonymous"},
      "donations": {"test_mark": " · test", "test": "Test: {amount} · fires in 3 s", "test_who": "test",
                    "test_fired": "fire {name}"}})"));
    config.ai.custom = {priced_action()};
    // Without this, a second donation close behind the first could be held back and the counts of
    // fired effects would not be exact.
    config.ai.cooldown_s = 0;
    config.game = "";
  }
  void TearDown() override { i18n::i18n_reset_for_tests(); }

  static records::AiAction priced_action() {
    records::AiAction a;
    a.id = "jump";
    a.enabled = true;
    a.amount_on = true;
    // Alerts of 100 fire the action, while the filler alerts of 1 do not.
    a.min_amount = 100;
    a.code = "Space";
    return a;
  }

  std::vector<std::string> lines_of(std::string_view kind) const {
    std::vector<std::string> out;
    for (const auto& [k, text] : log) {
      if (k == kind) out.push_back(text);
    }
    return out;
  }

  records::Config config;
  std::vector<std::pair<std::string, std::string>> log;
  std::vector<std::string> published;
  std::vector<std::string> spoken;
  std::vector<std::string> fired;  // requester of every queued effect
  bool music_takes = false;
  int music_asked = 0;
  ai::AiState ai{"/nonexistent"};
  // The members from here on are built from those above: `matcher` refers to `game`, and
  // `services` copies its log function and refers to `matcher`. Members are initialised in order
  // of declaration, so that order has to stay.
  ai::AiServices game{
      ai, [this](std::string_view kind, const std::string& text) { log.emplace_back(kind, text); },
      [] { return std::string(); },
      [this](const records::Config&, records::Rule, const std::string& who, std::uint32_t, bool) {
        fired.push_back(who);
      }};
  MatcherServices matcher{game, {}, {}};
  // The settings callback copies `config` afresh at each call, so a change made by a test takes
  // effect with the next alert.
  DonationHandlerServices services{
      game.log,
      [this](std::string_view name, const json::Value& payload) {
        published.push_back(std::string(name) + " " + json::json_value_to_string(payload));
      },
      [this] { return std::make_shared<const records::Config>(config); },
      [this](const records::Config&, const std::string&, double, const std::string&) {
        ++music_asked;
        return music_takes;
      },
      [this](const records::Config&, const std::string& name, double, const std::string& text) {
        spoken.push_back(name + "|" + text);
      },
      matcher};
  SeenIds seen{kSeenDonationIds};
};

TEST_F(Handling, ARepeatedIdIsDroppedWithoutTrace) {
  handle_donation(services, seen, alert("a1", 100));
  handle_donation(services, seen, alert("a1", 100));
  EXPECT_EQ(fired.size(), 1u);
  EXPECT_EQ(published.size(), 1u);
  // "a1" and these 499 ids fill the window of 500 exactly, so "a1" is the oldest but still known.
  for (int i = 0; i < 499; ++i) handle_donation(services, seen, alert("x" + std::to_string(i), 1));
  handle_donation(services, seen, alert("a1", 100));  // still among the last 500
  EXPECT_EQ(fired.size(), 1u);
  // The 501st id removes the oldest. The repeat just before did not renew "a1"; had it done so,
  // "x0" would go instead and the next alert would not fire.
  handle_donation(services, seen, alert("x500", 1));  // pushes "a1" out
  handle_donation(services, seen, alert("a1", 100));
  EXPECT_EQ(fired.size(), 2u);
  // An empty id is never a repeat, so both alerts fire and the count goes from 2 to 4.
  handle_donation(services, seen, alert("", 100));
  handle_donation(services, seen, alert("", 100));
  EXPECT_EQ(fired.size(), 4u);
  EXPECT_EQ(fired[0], "Маша");
}

TEST_F(Handling, AnAlertOnceTheProgramEndsMakesNoWork) {
  bool ending = false;
  services.ending = [&] { return ending; };
  handle_donation(services, seen, alert("e1", 100, "hi"));
  ASSERT_EQ(fired.size(), 1u);
  ending = true;
  // Cleared so that the empty log at the end speaks for "e2" alone; the other counts must stay at
  // what "e1" left.
  log.clear();
  handle_donation(services, seen, alert("e2", 100, "hi"));
  EXPECT_EQ(fired.size(), 1u);
  EXPECT_EQ(published.size(), 1u);
  EXPECT_EQ(spoken.size(), 1u);
  EXPECT_EQ(music_asked, 1);
  EXPECT_TRUE(log.empty());
}

TEST_F(Handling, DisplayLineAndBridgePayload) {
  auto usd = alert("1", 5);
  usd.currency = "USD";
  usd.amount_main = 450.5;
  usd.message = "привет";
  EXPECT_EQ(donation_display_line(usd), "Маша: 5 USD (≈ 450.50) — привет");
  auto close = alert("2", 100);
  // The difference of 0.005 is under the 0.009 from which the second amount is shown.
  close.amount_main = 100.005;
  EXPECT_EQ(donation_display_line(close), "Маша: 100 RUB");
  auto anonymous = alert("3", 12.5);
  anonymous.username.clear();
  anonymous.is_test = true;
  EXPECT_EQ(donation_display_line(anonymous), "Anonymous: 12.50 RUB · test");
  // The line above says "Anonymous", but the payload keeps the name empty and leaves the choice of
  // wording to the listener.
  EXPECT_EQ(json::json_value_to_string(donation_bridge_payload(anonymous)),
            R"({"amount":12.5,"currency":"RUB","id":"3","message":"","name":"","paid":12.5,"test":true})");
  auto odd = alert("4", std::numeric_limits<double>::infinity());
  EXPECT_EQ(donation_bridge_payload(odd).find("paid")->is_null(), true);
}

// The donor writes the name and the text: what could ring, steer the feed or turn a line round goes
// before the feed, the voice or an effect sees them.
TEST_F(Handling, ControlCharactersLeaveTheNameAndTheText) {
  // The bell, the escape character and the direction overrides go, but "[0m" stays, since those
  // are ordinary printable characters.
  auto odd = alert("c1", 100, "hi\x07 \u202eevil\u202c\x1b[0m");
  // Direction isolates surround the name, and U+0085 is a control character outside ASCII.
  odd.username = "\u2067Маша\u2069\u0085";
  handle_donation(services, seen, odd);
  EXPECT_EQ(lines_of("donation"), std::vector<std::string>{"Маша: 100 RUB — hi evil[0m"});
  EXPECT_EQ(spoken, std::vector<std::string>{"Маша|hi evil[0m"});
  EXPECT_EQ(fired, std::vector<std::string>{"Маша"});
}

TEST_F(Handling, TestAlertsFollowTheirSwitch) {
  auto test_alert = alert("t1", 100);
  test_alert.is_test = true;
  config.use_test_alerts = false;
  handle_donation(services, seen, test_alert);
  // The switch is checked after the feed line and the bridge event, so both still appear for an
  // alert that is then skipped.
  EXPECT_EQ(lines_of("donation"), std::vector<std::string>{"Маша: 100 RUB · test"});
  EXPECT_EQ(published.size(), 1u);
  EXPECT_EQ(lines_of("skip"), std::vector<std::string>{"donations.test_off"});
  EXPECT_TRUE(spoken.empty());
  EXPECT_TRUE(fired.empty());

  config.use_test_alerts = true;
  // "t1" was recorded although it was skipped, so sending it again would be dropped as a repeat.
  test_alert.id = "t2";
  handle_donation(services, seen, test_alert);
  EXPECT_EQ(spoken.size(), 1u);
  EXPECT_EQ(fired.size(), 1u);
}

TEST_F(Handling, SongRequestsReadingAloudAndThePause) {
  music_takes = true;
  config.music.donation.exclusive = true;
  // The song is taken and `exclusive` is on, so the alert stops before speech and effects.
  handle_donation(services, seen, alert("m1", 100, "https://example.com/song"));
  EXPECT_TRUE(spoken.empty());
  EXPECT_TRUE(fired.empty());

  config.music.donation.exclusive = false;
  // The song is taken again, but without `exclusive` the alert is also read aloud and fires.
  handle_donation(services, seen, alert("m2", 100, "https://example.com/song"));
  EXPECT_EQ(spoken, std::vector<std::string>{"Маша|https://example.com/song"});
  EXPECT_EQ(fired.size(), 1u);

  music_takes = false;
  config.paused = true;
  handle_donation(services, seen, alert("p1", 100, "hi"));
  EXPECT_EQ(spoken.size(), 2u);  // read aloud even while paused
  EXPECT_EQ(fired.size(), 1u);
  EXPECT_EQ(lines_of("skip").back(), "donations.paused");
  // "m1", "m2" and "p1" were each published, whatever stopped them later.
  EXPECT_EQ(published.size(), 3u);

  // A test donation of the same amount still reaches the matcher.
  EXPECT_EQ(fire_test_donation(services, 100, ""), "fire jump");
  // The requester is the catalogue's "test_who" text, and the effect was queued although `paused`
  // is still set.
  EXPECT_EQ(fired.back(), "test");
}

TEST_F(Handling, TestDonationsAreLoggedWithTheirAmount) {
  (void)fire_test_donation(services, 300, "");
  (void)fire_test_donation(services, 12.5, "");
  // Whole amounts are written without decimals, others with two. The parentheses around the
  // expected vector keep its commas from splitting the macro's arguments.
  EXPECT_EQ(lines_of("donation"),
            (std::vector<std::string>{"Test: 300 · fires in 3 s", "Test: 12.50 · fires in 3 s"}));
  // A test donation goes to the log and the matcher only, never to the bridge or the voice.
  EXPECT_TRUE(published.empty());
  EXPECT_TRUE(spoken.empty());
}

}  // namespace
}  // namespace zt::donations
