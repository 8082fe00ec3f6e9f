/*
 * Drives `fire_donation` through a fixture whose services are lambdas that record what they are
 * given: queued effects, roulette spins, log lines and questions to the intent service. Each test
 * sets up `config`, calls `fire` and compares the reply with short texts from a test catalogue,
 * then often checks the records to see which way the donation took. The clock is a plain field, so
 * a test moves time by adding to `now`.
 */
#include "donations/matcher.hpp"

#include <gtest/gtest.h>

#include "zav/i18n/i18n.hpp"

namespace zt::donations {
namespace {

using namespace std::chrono_literals;

// An enabled action with a key code. With `amount_on` false the price no longer fires it by
// itself, but `price` still limits what its words can do.
records::AiAction act(std::string id, double price, std::string words = {}, bool amount_on = true) {
  records::AiAction a;
  a.id = std::move(id);
  a.enabled = true;
  a.min_amount = price;
  a.amount_on = amount_on;
  a.words = std::move(words);
  a.code = "KeyF";
  return a;
}

// What reached the effects queue, reduced to the fields the tests compare.
struct Queued {
  std::string rule_id;
  std::string who;
  std::uint32_t pre_delay_ms;
  bool skip_wait;
};

class Matcher : public ::testing::Test {
 protected:
  void SetUp() override {
    // The catalogue is shared by the whole process, so it is reset before and after each test.
    i18n::i18n_reset_for_tests();
    // "paused" and "words_two_keys" have no entry here, so the tests expect their bare keys as
    // replies.
    ASSERT_TRUE(i18n::i18n_add_catalogue(i18n::Lang::en, R"({"donations":{
      "test_fired":"fire {name}", "text_refuses":"refuses {name}", "same_price":"same {amount}: {names}",
      "key_off":"off {name}", "key_needs_both":"both {name}", "no_key":"none at {amount}"},
      "ai":{"cooldown":"cooling {name} {left}"}})"));
    config.roulette.enabled = false;
    config.roulette.amount = 300;
    config.game = "";
    // No cooldown, so a test can fire the same key several times without moving the clock.
    config.ai.cooldown_s = 0;
  }
  void TearDown() override { i18n::i18n_reset_for_tests(); }

  // Uses the same pre-delay as the real callers: 0 for a donation, 3000 ms for a test.
  std::string fire(double amount, const std::string& text, bool test = false) {
    return fire_donation(matcher, config, amount, text, test ? "test" : "Маша", test ? 3000 : 0, test);
  }

  records::Config config;
  ai::AiState ai{"/nonexistent"};
  ai::MonoTime now{std::chrono::hours(1)};
  std::vector<std::string> log;
  std::vector<Queued> queued;
  std::vector<std::string> spins;
  int intent_asked = 0;
  ai::IntentOutcome intent_answer;
  // Holds a reference to `ai`, and `matcher` below holds one to `services`, so the three must stay
  // declared in this order.
  ai::AiServices services{ai,
                          [this](std::string_view kind, const std::string& text) {
                            log.push_back(std::string(kind) + ": " + text);
                          },
                          [] { return std::string(); },
                          [this](const records::Config&, records::Rule r, const std::string& who,
                                 std::uint32_t delay, bool skip_wait) {
                            queued.push_back({r.id, who, delay, skip_wait});
                          },
                          [this] { return now; }};
  MatcherServices matcher{
      services,
      [this](const records::Config&, const std::string& who, std::uint32_t, bool) {
        spins.push_back(who);
        return std::string("spun");
      },
      [this](const records::Config&, double, const std::string&, const std::string&, std::uint32_t, bool) {
        ++intent_asked;
        return intent_answer;
      }};
};

TEST_F(Matcher, TheRoulettePriceWinsOverWords) {
  config.roulette.enabled = true;
  config.ai.custom = {act("jump", 100, "jump")};
  // All three amounts come to 300.00 when rounded to cents.
  for (double amount : {299.995, 300.004, 300.0}) EXPECT_EQ(fire(amount, "jump"), "spun") << amount;
  // This one rounds to 299.99, so the roulette is passed over and the word fires a key priced at
  // 100.
  EXPECT_EQ(fire(299.994, "jump"), "fire jump");
  EXPECT_EQ(spins.size(), 3u);
  // A roulette price of 0 must not catch a donation of 0. The key does not fire either, because 0
  // is below its price of 100.
  config.roulette.amount = 0;
  EXPECT_EQ(fire(0, "jump"), "none at 0");
  config.roulette.amount = 300;
  config.roulette.enabled = false;
  EXPECT_EQ(fire(300, "jump"), "fire jump");
  EXPECT_EQ(spins.size(), 3u);
  // No roulette wired in: the donation goes the ordinary way instead of into an empty call.
  config.roulette.enabled = true;
  matcher.start_roulette = nullptr;
  EXPECT_EQ(fire(300, "jump"), "fire jump");
}

TEST_F(Matcher, WordsThenPrice) {
  // Neither `a` nor `b` can be fired by price alone, so each time one of them fires, the words did
  // it.
  auto a = act("a", 100, "jump", false);
  auto b = act("b", 100, "jump high", false);
  auto priced = act("priced", 200);
  config.ai.custom = {a, b, priced};
  // The text contains the words of both keys, and the longer phrase wins. Case and the exclamation
  // mark do not matter.
  EXPECT_EQ(fire(150, "JUMP HIGH!"), "fire b");
  // Both named apart: the words decide nothing and the price does.
  EXPECT_EQ(fire(200, "jump, and then jump high"), "fire priced");
  // 99.997 rounds to 100.00 and reaches the price; 99.99 on the next line is a cent short.
  EXPECT_EQ(fire(99.997, "jump"), "fire a");
  EXPECT_EQ(fire(99.99, "jump"), "none at 99.99");
  // Three of the four donations fired: `b`, `priced` and `a`, in this order.
  ASSERT_EQ(queued.size(), 3u);
  EXPECT_EQ(queued[0].rule_id, "key-b");
  EXPECT_EQ(queued[0].who, "Маша");
  EXPECT_FALSE(queued[0].skip_wait);
  EXPECT_EQ(log.back(), "skip: none at 99.99");
}

TEST_F(Matcher, PriceAndWordsTogether) {
  auto both = act("both", 100, "jump");
  both.require_both = true;
  config.ai.custom = {both};
  EXPECT_EQ(fire(100, "jump"), "fire both");
  // The price fits and the word is absent; on the next line it is the other way round. Both get
  // the same answer.
  EXPECT_EQ(fire(100, "hello"), "both both");
  // With `require_both` the amount must equal the price, so 150 does not fire a key at 100 as it
  // would for words alone.
  EXPECT_EQ(fire(150, "jump"), "both both");
  EXPECT_EQ(fire(150, "hello"), "none at 150");
  // With no words left the second half can never fit, so even the right price gets the "both"
  // answer.
  config.ai.custom[0].words = "";
  EXPECT_EQ(fire(100, "hello"), "both both");
}

TEST_F(Matcher, ExplanationsAndRefusals) {
  auto off = act("off", 100);
  off.enabled = false;
  config.ai.custom = {off};
  EXPECT_EQ(fire(100, ""), "off off");
  // The name set by the user replaces the id in the replies.
  config.ai.custom[0].custom_name = "Выключенная";
  EXPECT_EQ(fire(100, ""), "off Выключенная");

  config.ai.custom = {act("x", 100), act("y", 100)};
  config.ai.custom[1].custom_name = "Игрек";
  EXPECT_EQ(fire(100, "hi"), "same 100: x, Игрек");

  config.ai.custom = {act("only", 100, "jump")};
  // The negated word does not name the key, but the price of 100 would fire it, so this reaches
  // the refusal.
  EXPECT_EQ(fire(100, "no, never jump"), "refuses only");
  EXPECT_EQ(fire(100, "jump"), "fire only");
  EXPECT_EQ(fire(100, "anything"), "fire only");

  // Words of two keys at other prices.
  config.ai.custom = {act("p", 500, "push"), act("q", 500, "pull")};
  // 100 is below both prices, so neither word can fire its key and the explanation is reached with
  // two mentions.
  EXPECT_EQ(fire(100, "push pull"), "donations.words_two_keys");
}

TEST_F(Matcher, PausedRealDonationsStopTestOnesGoOn) {
  config.paused = true;
  config.ai.custom = {act("a", 100)};
  EXPECT_EQ(fire(100, ""), "donations.paused");
  EXPECT_EQ(log.back(), "skip: donations.paused");
  EXPECT_EQ(fire(100, "", true), "fire a");
  ASSERT_EQ(queued.size(), 1u);
  // The delay and the skipped wait show that the queued effect comes from the test call and not
  // from the paused donation.
  EXPECT_EQ(queued[0].pre_delay_ms, 3000u);
  EXPECT_TRUE(queued[0].skip_wait);
  EXPECT_EQ(queued[0].who, "test");
}

TEST_F(Matcher, TheIntentServiceComesAfterWordsAndBeforePrice) {
  config.ai.enabled = true;
  // `w` can fire only by its word and `p` only by its price, so the reply shows which way was
  // taken.
  config.ai.custom = {act("w", 100, "jump", false), act("p", 50)};
  EXPECT_EQ(fire(100, "jump"), "fire w");
  EXPECT_EQ(fire(50, " \t "), "fire p");
  // The word settled the first donation and the second text was blank, so neither was worth a
  // question.
  EXPECT_EQ(intent_asked, 0);
  intent_answer = {ai::IntentOutcome::Kind::pass, {}};
  EXPECT_EQ(fire(50, "do something"), "fire p");
  // `p` costs exactly 50, yet the refusal is final.
  intent_answer = {ai::IntentOutcome::Kind::refused, "too cheap"};
  EXPECT_EQ(fire(50, "do something"), "too cheap");
  intent_answer = {ai::IntentOutcome::Kind::fired, "Прыжок"};
  EXPECT_EQ(fire(50, "do something"), "fire Прыжок");
  EXPECT_EQ(intent_asked, 3);
  config.ai.enabled = false;
  EXPECT_EQ(fire(50, "do something"), "fire p");
  // Still 3: with the section off the service is not asked, and the price fires `p`.
  EXPECT_EQ(intent_asked, 3);
}

TEST_F(Matcher, TeleportHomeAndCooldowns) {
  config.ai.game = "dota2";
  config.ai.cooldown_s = 10;
  config.ai.games["dota2"] = {act("tp", 100, "тп", false)};
  // The action found by its word is `tp`; the mention of the base turns it into `tp_base`.
  EXPECT_EQ(fire(100, "ТП на базу"), "fire tp_base");
  EXPECT_EQ(queued.back().rule_id, "key-tp_base");
  // The clock has not moved since `tp_base` fired, so the two keys do not share a cooldown.
  EXPECT_EQ(fire(100, "тп к линии"), "fire tp");
  now += 3s;
  // 10 s of cooldown less the 3 s that passed leaves 7.
  EXPECT_EQ(fire(100, "тп к линии"), "cooling tp 7");
  EXPECT_EQ(fire(100, "тп к линии", true), "fire tp");  // a test ignores the cooldown
  // `tp_base`, `tp` and the test run of `tp`; the refused one was not queued.
  EXPECT_EQ(queued.size(), 3u);
}

}  // namespace
}  // namespace zt::donations
