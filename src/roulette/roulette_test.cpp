/*
 * Drives the roulette from its weighted draw to its chat posts and checks the exact texts and JSON
 * that come out. A typical case writes settings with f.set, calls f.start to pick an option and
 * queue a Job, then plays the worker by calling the job's on_fire and on_done. Pages, the window,
 * the log and the chat are recorded by the fixture, so a case compares those records afterwards.
 * Delays and cooldowns run on f.clock in background threads: await_waiting must come before
 * advance, so that the waiting thread has registered, and eventually then gives that thread real
 * time to act.
 */
#include "roulette/roulette.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "roulette/draw.hpp"
#include "roulette/testing.hpp"

namespace zt::roulette {
namespace {

using namespace testing;

// Weights are clamped to 1..100 before the walk, so 0, 1 and 500 count as 1, 1 and 100, a total of
// 102. The number r is taken modulo that total: 0 falls on the first option, 1 on the second, 2 to
// 101 on the third, and 102 wraps to the first again.
TEST(RouletteDraw, ThePickWalksTheEffectiveWeightsInOrder) {
  const std::vector<records::RouletteOption> options = {option("a", 0), option("b", 1), option("c", 500)};
  EXPECT_EQ(effective_weight(options[0]), 1u);
  EXPECT_EQ(effective_weight(options[2]), 100u);
  EXPECT_EQ(effective_weight(option("x", UINT32_MAX)), 100u);
  const std::pair<std::uint64_t, std::size_t> cases[] = {{0, 0},   {1, 1},   {2, 2},
                                                         {101, 2}, {102, 0}, {103, 1}};
  for (auto [r, want] : cases) EXPECT_EQ(weighted_pick(options, r), want) << r;
}

// Compares the observed counts with the clamped weights by a chi-square sum. Of 200000 draws the
// options of weight 0 and 1 should each get about 1961 and the third about 196078. The draw is
// random, so the bound has to be wide enough never to fail by chance in practice.
TEST(RouletteDraw, TwoHundredThousandDrawsFollowTheWeights) {
  const std::vector<records::RouletteOption> options = {option("a", 0), option("b", 1), option("c", 100)};
  std::array<double, 3> seen{};
  constexpr int kDraws = 200000;
  for (int i = 0; i < kDraws; ++i) ++seen[weighted_draw(options)];
  const std::array<double, 3> expected = {kDraws / 102.0, kDraws / 102.0, kDraws * 100 / 102.0};
  double chi2 = 0;
  for (int i = 0; i < 3; ++i) chi2 += (seen[i] - expected[i]) * (seen[i] - expected[i]) / expected[i];
  // Two degrees of freedom: 40 lies far beyond any honest sample (p < 1e-8).
  EXPECT_LT(chi2, 40.0) << seen[0] << " " << seen[1] << " " << seen[2];
}

TEST(RouletteSpin, SpinTimesModesAndTheAnnouncement) {
  // Seconds become milliseconds held between 4000 and 40000: 2.5 s is raised to 4000, 12 s passes
  // as 12000 and 60 s is cut to 40000. NaN and infinity both give the minimum, so infinity does
  // not count as a very long spin.
  const std::pair<float, std::uint32_t> spins[] = {{0.0f, 4000},    {2.5f, 4000},  {12.0f, 12000},
                                                   {60.0f, 40000},  {-3.0f, 4000}, {NAN, 4000},
                                                   {INFINITY, 4000}};
  for (auto [s, ms] : spins) EXPECT_EQ(spin_milliseconds(s), ms) << s;
  EXPECT_EQ(presentation_mode("Wheel"), "wheel");
  EXPECT_EQ(presentation_mode("plinko"), "plinko");
  // An empty mode falls back to the wheel, and the mode's letter case does not matter.
  EXPECT_EQ(presentation_mode(""), "wheel");
  // {who} is filled in before {name}, so a viewer whose name is literally "{name}" gets the
  // option's name in that place too.
  EXPECT_EQ(announcement_text("{who} won {name}!", "{name}", "Прыжок"), "Прыжок won Прыжок!");
  // Both amounts round to 300.00 at two decimals, yet just the one slightly above the whole number
  // loses its cents. The choice between the two formats is therefore not made on the rounded text.
  EXPECT_EQ(showcase_amount_text(299.999), "300.00");
  EXPECT_EQ(showcase_amount_text(300.004), "300");
  EXPECT_EQ(showcase_amount_text(150.5), "150.50");
}

TEST(RouletteSpin, NothingReadyIsSaidAndNothingIsQueued) {
  Fixture f;
  // Three ways of not being ready: no key and no steps, switched off, and a key that names no
  // configured action while there are no steps to fall back on.
  records::RouletteOption no_steps = option("s");
  no_steps.steps.clear();
  records::RouletteOption off = option("o");
  off.enabled = false;
  records::RouletteOption unknown_key = option("k");
  unknown_key.steps.clear();
  unknown_key.key = "dota2:nothing";
  f.set([&](records::Config& c) { c.roulette.options = {no_steps, off, unknown_key}; });
  EXPECT_EQ(f.start(), "Roulette: every option is on cooldown or none is set up");
  EXPECT_EQ(f.job_count(), 0u);
  EXPECT_TRUE(f.sink->events().empty());
  // The refusal is logged under "skip", although it makes no job and no page event.
  EXPECT_EQ(f.logs.back().first, "skip");
}

TEST(RouletteSpin, TheWinnersEffectWaitsForTheAnimationThenRunsTheKeyActionAndItsOwnSteps) {
  Fixture f;
  records::RouletteOption o = option("jump", 10, 30);
  o.key = "dota2:blink";
  o.steps = {records::step::Delay{.ms = 5}};
  f.set([&](records::Config& c) {
    c.roulette.options = {o};
    // Zero seconds still gives the 4000 ms minimum, which the queued delay and the "ms" of the
    // spin events below build on.
    c.roulette.spin_s = 0;
    c.roulette.mode = "Wheel";
    records::AiAction blink;
    blink.id = "blink";
    blink.enabled = true;
    blink.code = "KeyB";
    // The option's key is split at the colon: "dota2" selects the game's action list and "blink"
    // the action id in it. That action's code, KeyB, becomes the key step of the queued job.
    c.ai.games["dota2"] = {blink};
  });
  EXPECT_EQ(f.start("Дима", 0, true), "The roulette picked \"Option jump\"");
  ASSERT_EQ(f.job_count(), 1u);
  // The job is kept by value because the test stands in for the worker: it calls the callbacks
  // itself, after further starts have been made.
  const Job job = f.job(0);
  EXPECT_EQ(job.rule.id, "roulette-jump");
  EXPECT_EQ(job.rule.name, "Roulette: Option jump");
  EXPECT_TRUE(job.rule.block_input);
  EXPECT_TRUE(job.test);
  ASSERT_EQ(job.rule.steps.size(), 3u);
  // The effect opens with a delay of 4900 ms, which is the 4000 ms animation plus 900 ms. The key
  // action follows, and the option's own 5 ms delay comes last, so the order of these three steps
  // matters.
  EXPECT_EQ(std::get<records::step::Delay>(job.rule.steps[0].variant()).ms, 4900u);
  EXPECT_EQ(std::get<records::step::Key>(job.rule.steps[1].variant()).code, "KeyB");
  EXPECT_EQ(std::get<records::step::Delay>(job.rule.steps[2].variant()).ms, 5u);
  // The cooldown runs from the pick: the option is not ready while its effect waits.
  EXPECT_EQ(f.start(), "Roulette: every option is on cooldown or none is set up");
  EXPECT_EQ(json::json_value_to_string(f.roulette->roulette_cooldowns()), R"({"jump":30})");

  // The worker starts the effect: the page gets "spin" and then "options", the window "spin".
  job.on_fire();
  EXPECT_EQ(f.sink->kinds(), (std::vector<std::string>{"spin", "options"}));
  EXPECT_EQ(f.sink->events()[0],
            R"({"ev":"spin","mode":"wheel","ms":4000,"options":[{"id":"jump","name":"Option jump","w":10}],)"
            R"("t":"roulette","winner":"jump"})");
  EXPECT_EQ(f.window_events().back(),
            R"({"cooldowns":{"jump":30},"ev":"spin","ms":4000,"name":"Option jump","winner":"jump"})");
  job.on_done(true);
  EXPECT_EQ(f.window_events().back(), R"({"cooldowns":{"jump":30},"ev":"done"})");

  // 200 ms after the cooldown ends the page hears of the option again.
  ASSERT_TRUE(f.clock.await_waiting(1));
  f.clock.advance(30s);
  // At exactly 30 s the page still has its two events; the third is due at 30.2 s, when the option
  // is surely off cooldown.
  EXPECT_EQ(f.sink->kinds().size(), 2u);
  f.clock.advance(200ms);
  EXPECT_TRUE(f.eventually([&] { return f.sink->kinds().size() == 3; }));
  EXPECT_EQ(f.start(), "The roulette picked \"Option jump\"");
}

TEST(RouletteSpin, ALostEffectGivesItsCooldownBackAndAFullQueueLogsInItsOrder) {
  Fixture f;
  f.set([](records::Config& c) { c.roulette.options = {option("a", 10, 60)}; });
  // With refuse set the queue turns the job down while start is still running. The loss is
  // therefore logged before the pick, and start returns the pick's sentence all the same.
  f.refuse = true;
  EXPECT_EQ(f.start(), "The roulette picked \"Option a\"");
  EXPECT_EQ(f.log_texts(), (std::vector<std::string>{
                               "queue full",
                               "The roulette did not run: \"Option a\" was not done (queue full or the game "
                               "not in front), its cooldown is not spent",
                               "The roulette picked \"Option a\""}));
  EXPECT_EQ(json::json_value_to_string(f.roulette->roulette_cooldowns()), "{}");
  // The window is told "done" even though no "spin" was sent, so its cooldown list is brought up
  // to date.
  EXPECT_EQ(f.window_events().back(), R"({"cooldowns":{},"ev":"done"})");

  // A stop while the effect waits ends it unfired: ready again at once.
  f.refuse = false;
  f.start();
  ASSERT_EQ(f.job_count(), 1u);
  // on_done(false) without an earlier on_fire means the effect never began. The 60 s cooldown is
  // returned, otherwise the start below would find nothing ready.
  f.job(0).on_done(false);
  EXPECT_EQ(f.start(), "The roulette picked \"Option a\"");
}

// The streamer's option names reach the OBS pages and the test's answer without their control
// characters: a bell, an escape, a next-line or an override is no part of a name.
TEST(RouletteSpin, OptionNamesReachThePagesAndTheAnswerClean) {
  Fixture f;
  f.set([](records::Config& c) {
    c.roulette.options = {option("a", 10, 0)};
    c.roulette.options[0].name =
        "\u202e\a"
        "Evil\x1b"
        "[31m\u0085 name";
  });
  f.roulette->apply_settings(f.snapshot());
  // Control characters are removed one by one and printable ones stay: the "[31m" that followed
  // the escape is kept as ordinary text.
  EXPECT_EQ(f.start(), "The roulette picked \"Evil[31m name\"");
  ASSERT_EQ(f.job_count(), 1u);
  f.job(0).on_fire();
  const auto events = f.sink->events();
  ASSERT_FALSE(events.empty());
  bool spun = false;
  for (const std::string& event : events) {
    EXPECT_EQ(event.find("\u202e"), std::string::npos) << event;
    EXPECT_EQ(event.find("\\u0007"), std::string::npos) << event;
    EXPECT_EQ(event.find("\\u001b"), std::string::npos) << event;
    EXPECT_EQ(event.find("\u0085"), std::string::npos) << event;
    EXPECT_EQ(event.find("\\u0085"), std::string::npos) << event;
    spun = spun || event.find(R"("name":"Evil[31m name")") != std::string::npos;
  }
  // The searches above would also pass on events that carry no name at all; this proves that the
  // cleaned name did reach a page.
  EXPECT_TRUE(spun) << ::testing::PrintToString(events);
}

TEST(RouletteSpin, ATestsPreDelayQueuesLaterButPicksAndCoolsAtOnce) {
  Fixture f;
  f.set([](records::Config& c) { c.roulette.options = {option("a", 10, 60)}; });
  // roulette_test picks, logs and starts the cooldown before it returns, but the job is queued
  // 3000 ms later: nothing at 2999 ms, one job a millisecond after.
  EXPECT_EQ(f.roulette->roulette_test(), "The roulette picked \"Option a\"");
  EXPECT_EQ(f.log_texts().back(), "The roulette picked \"Option a\"");
  EXPECT_EQ(json::json_value_to_string(f.roulette->roulette_cooldowns()), R"({"a":60})");
  EXPECT_EQ(f.job_count(), 0u);
  ASSERT_TRUE(f.clock.await_waiting(2));  // the pre-delay and the cooldown refresh
  f.clock.advance(2999ms);
  EXPECT_EQ(f.job_count(), 0u);
  f.clock.advance(1ms);
  ASSERT_TRUE(f.eventually([&] { return f.job_count() == 1; }));
  EXPECT_EQ(f.job(0).who, "test");
  EXPECT_TRUE(f.job(0).test);
}

TEST(RouletteSpin, AStopDuringThePreDelayLosesTheSpin) {
  Fixture f;
  f.set([](records::Config& c) { c.roulette.options = {option("a", 10, 60)}; });
  f.start("x", 3000, false);
  ASSERT_TRUE(f.clock.await_waiting(2));  // the pre-delay and the cooldown refresh
  // Counted before the stop, so that expect_lost can tell the page events that came earlier from
  // those the stop causes.
  const std::size_t pages = f.sink->events().size();
  // A stop is a change of this counter, not a flag. The waiting spin notices it within 100 ms of
  // clock time, long before its 3000 ms are over.
  f.stops.fetch_add(1);
  f.clock.advance(100ms);
  f.expect_lost("Option a", pages, true);
  f.clock.advance(5s);  // well past the pre-delay: still nothing queued
  EXPECT_EQ(f.job_count(), 0u);
}

TEST(RouletteSpin, TheProgramsEndDuringThePreDelayDropsTheEffect) {
  Fixture f;
  f.set([](records::Config& c) { c.roulette.options = {option("a")}; });
  f.start("x", 3000, false);
  // This option has no cooldown, so the pre-delay is the one wait to expect here, where the cases
  // above had two.
  ASSERT_TRUE(f.clock.await_waiting(1));
  // An expired weak pointer shows that the reset dropped the last owner: a background wait that
  // held a shared_ptr would keep the roulette alive past its end.
  std::weak_ptr<Roulette> weak = f.roulette;
  f.roulette.reset();  // its end stops the wait; the callback finds the roulette gone
  EXPECT_TRUE(weak.expired());
  EXPECT_EQ(f.job_count(), 0u);
}

TEST(RouletteReady, ChancesCooldownsSafeOnlyAndTheOptionsEvent) {
  Fixture f;
  records::RouletteOption safe = option("safe", 100);
  safe.safe_only = true;
  records::RouletteOption off = option("off");
  off.enabled = false;
  // Quotes, markup and a control character in the id and name check that the JSON is escaped
  // correctly and that such an id still works as an object key.
  records::RouletteOption odd = option("q\"<b>\x01", 1);
  odd.name = "<img src=x onerror=alert(1)> \"quoted\" \n";
  f.set([&](records::Config& c) {
    c.roulette.options = {option("a", 0), odd, safe, off};
    c.roulette.amount = 150.5;
  });
  // The effective weights are 1, 1 and 100, so the chances are 1/102, 1/102 and 100/102, rounded
  // to 1.0 and 98.0. The switched-off option has no entry.
  EXPECT_EQ(json::json_value_to_string(f.roulette->ready_roulette_options(f.snapshot())),
            R"({"a":1.0,"q\"<b>\u0001":1.0,"safe":98.0})");
  // While damaged is set a safe_only option is not ready, and the other two share its chance: 50.0
  // each. The options event still lists it, with "pct" null, whereas a switched-off option is left
  // out there too.
  f.damaged = true;
  EXPECT_EQ(json::json_value_to_string(f.roulette->ready_roulette_options(f.snapshot())),
            R"({"a":50.0,"q\"<b>\u0001":50.0})");
  auto event = parse(f.roulette->roulette_options_event(f.snapshot()));
  EXPECT_EQ(
      json::json_value_to_string(event),
      R"({"amount":150.5,"enabled":true,"ev":"options","options":[)"
      R"({"cd":null,"id":"a","name":"Option a","pct":50.0,"w":1},)"
      R"({"cd":null,"id":"q\"<b>\u0001","name":"<img src=x onerror=alert(1)> \"quoted\" \n","pct":50.0,"w":1},)"
      R"({"cd":null,"id":"safe","name":"Option safe","pct":null,"w":100}],"t":"roulette"})");
  f.damaged = false;
  // A spin puts its option on cooldown: listed with "pct" null and its seconds.
  f.set([](records::Config& c) { c.roulette.options = {option("a", 10, 90), option("b")}; });
  const records::Config config = f.snapshot();
  // Calling spin_roulette directly fixes the winner as the first option; start would draw one of
  // the two.
  f.roulette->spin_roulette(config, config.roulette.options, config.roulette.options[0], "x", 0, false);
  // With 89.5 s left the page is still given 90: seconds are shown whole, not cut down.
  f.clock.advance(500ms);
  EXPECT_EQ(
      json::json_value_to_string(*parse(f.roulette->roulette_options_event(f.snapshot())).find("options")),
      R"([{"cd":90,"id":"a","name":"Option a","pct":null,"w":10},{"cd":null,"id":"b","name":"Option b","pct":100.0,"w":10}])");
  // JSON has no NaN, so the amount has to become null for the event to stay parseable.
  f.set([](records::Config& c) { c.roulette.amount = NAN; });
  EXPECT_TRUE(parse(f.roulette->roulette_options_event(f.snapshot())).find("amount")->is_null());
}

TEST(RouletteReady, ManyOptionsAndHugeWeightsStayValid) {
  Fixture f;
  f.set([](records::Config& c) {
    // Each weight is clamped to 100 before it is added, so 10000 options sum to 1000000. The raw
    // values would exceed 32 bits as soon as two were added.
    for (int i = 0; i < 10000; ++i) c.roulette.options.push_back(option(std::to_string(i), UINT32_MAX));
  });
  const std::string outcome = f.start();
  // Skipping 9 characters removes "roulette-" from the rule id, which leaves the option id that
  // the outcome must name.
  EXPECT_EQ(outcome, "The roulette picked \"Option " + f.job(0).rule.id.substr(9) + "\"");
  EXPECT_EQ(parse(f.roulette->roulette_options_event(f.snapshot())).find("options")->as_array().size(),
            10000u);
}

TEST(RouletteCommands, StateResetAndHide) {
  Fixture f;
  f.set([](records::Config& c) {
    c.roulette.options = {option("a", 10, 60), option("b")};
    c.twitch_auth.scopes = {"user:write:chat", "channel:manage:polls"};  // signed out: no access token
  });
  const records::Config config = f.snapshot();
  f.roulette->spin_roulette(config, config.roulette.options, config.roulette.options[0], "x", 0, false);
  // "vote_ok" follows the scope list alone and is true here without an access token. Option a is
  // cooling, so b holds the whole chance.
  EXPECT_EQ(json::json_value_to_string(f.roulette->roulette_state()),
            R"({"admin":true,"chances":{"b":100.0},"cooldowns":{"a":60},"fight":false,)"
            R"("url":"http://127.0.0.1:8765/roulette?k=key","vote_ok":true})");
  // A reset while that effect runs: the table empties at once, and its later loss removes nothing.
  f.roulette->roulette_reset_cooldowns();
  EXPECT_EQ(f.window_events().back(), R"({"cooldowns":{},"ev":"done"})");
  EXPECT_EQ(f.sink->kinds().back(), "options");
  f.roulette->spin_roulette(config, config.roulette.options, config.roulette.options[1], "x", 0, false);
  f.job(0).on_done(false);
  // Option b has no cooldown of its own, so the table would show an entry only if the first spin's
  // late loss had disturbed it.
  EXPECT_EQ(json::json_value_to_string(f.roulette->roulette_cooldowns()), "{}");
  f.roulette->hide_roulette_page();
  EXPECT_EQ(f.sink->events().back(), R"({"ev":"hide","t":"roulette"})");
  f.roulette->set_page_sink(nullptr);
  EXPECT_EQ(f.roulette->roulette_state().find("url")->as_string(), "");
  // The scope is compared exactly: with a trailing blank it no longer grants the vote.
  f.set([](records::Config& c) { c.twitch_auth.scopes = {"channel:manage:polls "}; });
  EXPECT_FALSE(f.roulette->roulette_state().find("vote_ok")->as_bool());
}

// --- chat ---

TEST(RouletteChat, TheAnnouncementIsPostedWhenTheAnimationEnds) {
  Fixture f;
  f.access.auth.access = "token";
  f.set([](records::Config& c) {
    c.roulette.options = {option("a")};
    c.roulette.chat_announce = true;
    c.roulette.chat_text = "{who}: {name}";
  });
  // The viewer's name is itself a placeholder, so the posted line shows the option's name twice.
  f.start("{name}");
  f.job(0).on_fire();
  ASSERT_TRUE(f.clock.await_waiting(1));
  // The post is timed from on_fire, not from the pick, and comes at 12000 ms: nothing at 11999 ms,
  // one line a millisecond later.
  f.clock.advance(11999ms);
  EXPECT_TRUE(f.chat_lines().empty());
  f.clock.advance(1ms);
  ASSERT_TRUE(f.eventually([&] { return f.chat_lines().size() == 1; }));
  EXPECT_EQ(f.chat_lines()[0], "Option a: Option a");

  // Blanks only: nothing is posted.
  f.set([](records::Config& c) { c.roulette.chat_text = "   "; });
  f.start();
  f.job(1).on_fire();
  f.clock.advance(60s);
  // Nothing can signal that a post did not happen, so the chat worker gets a little real time in
  // which a wrong one would show.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(f.chat_lines().size(), 1u);
}

TEST(RouletteChat, PostsWithoutTheRightOrFailingAreLoggedAndSignedOutIsSilent) {
  Fixture f;
  f.roulette->spawn_chat_message("hello");
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(f.chat_lines().empty());  // not signed in
  f.access.auth.access = "token";
  f.chat_result = false;
  f.roulette->spawn_chat_message("hello");
  // The count of one also proves that the message sent while signed out was not logged.
  ASSERT_TRUE(f.eventually([&] { return f.log_texts().size() == 1; }));
  EXPECT_EQ(f.logs.back(), (std::pair<std::string, std::string>{
                               "skip", "Roulette: no right to write to chat, sign in to Twitch again"}));
  // The fake's result has three outcomes: true is posted, false means the right is missing and is
  // logged as "skip", and an error is a failed request, logged as "error".
  f.chat_result = std::unexpected(Fail("twitch.answered", {{"status", 500}}));
  f.roulette->spawn_chat_message("hello");
  ASSERT_TRUE(f.eventually([&] { return f.log_texts().size() == 2; }));
  EXPECT_EQ(f.logs.back().first, "error");
  EXPECT_TRUE(f.logs.back().second.starts_with("Roulette: the chat message failed: "))
      << f.logs.back().second;
}

TEST(RouletteChat, TheShowcaseCommand) {
  Fixture f;
  f.access.auth.access = "token";
  f.set([](records::Config& c) {
    c.roulette.amount = 300;
    // No pause between answers, so each of the three handled commands below gets its own line.
    c.roulette.chat_command_cooldown_s = 0;
    records::RouletteOption cooling = option("d");
    records::RouletteOption off = option("e");
    off.enabled = false;
    c.roulette.options = {option("c", 20), option("a", 50), option("b", 30), cooling, off};
    c.roulette.options[3].steps.clear();  // enabled, never ready
  });
  struct Case {
    const char* text;
    bool handled;
  };
  // The command matches at the start of the text after leading blanks, in either letter case, and
  // with more letters or words behind it. Text in front of it or a missing last letter makes it an
  // ordinary message.
  const Case cases[] = {{"!РУЛЕТКА", true},     {"   !рулетка и ещё", true}, {"!рулеткаааа", true},
                        {"эй !рулетка", false}, {"!рулетк", false},          {"", false}};
  std::size_t answers = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(f.roulette->roulette_showcase(c.text), c.handled) << c.text;
    if (c.handled) ++answers;
  }
  ASSERT_TRUE(f.eventually([&] { return f.chat_lines().size() == answers; }));
  // Ready options are listed by falling chance, not in their configured order. The total of 4
  // includes the enabled option without steps and leaves out the disabled one.
  EXPECT_EQ(f.chat_lines()[0], "Roulette for 300: 3 of 4 ready. Option a 50%; Option b 30%; Option c 20%");
}

// A flood of the chat command with no pause while Twitch's chat hangs: one post is sent at a time
// and a few wait, no thread per message; the rest are one feed line with their count, and what goes
// out loses its control characters.
TEST(RouletteChat, AFloodOfTheCommandCostsNoThreadPerMessageAndItsDropsAreOneLine) {
  Fixture f;
  f.access.auth.access = "token";
  f.set([](records::Config& c) {
    c.roulette.chat_command_cooldown_s = 0;
    c.roulette.amount = 300;
    records::RouletteOption odd = option("a");
    // The escape here is \a followed by a plain b, so the name cleans up to "Ab".
    odd.name = "A\u202e\ab";
    c.roulette.options = {odd};
  });
  std::mutex held_mutex;
  std::condition_variable held_changed;
  bool release = false;
  int holding = 0;
  // Runs inside the chat post and blocks it until release is set, which keeps the first post in
  // flight while the flood fills the queue.
  f.hold_chat = [&] {
    std::unique_lock lock(held_mutex);
    ++holding;
    held_changed.notify_all();
    held_changed.wait(lock, [&] { return release; });
  };
  // On Linux /proc/self/task holds one entry per thread of the process, which gives the thread
  // count.
  const auto threads = [] {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& t : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
  };
  const std::size_t before = threads();
  constexpr std::size_t kFlood = 200;
  // Commands whose answer is dropped still return true: the message was handled, just not
  // answered.
  for (std::size_t i = 0; i < kFlood; ++i) EXPECT_TRUE(f.roulette->roulette_showcase("!рулетка"));
  {
    std::unique_lock lock(held_mutex);
    ASSERT_TRUE(held_changed.wait_for(lock, 10s, [&] { return holding == 1; }));
  }
  // The chat worker and the one that waits for the drops' window.
  EXPECT_LE(threads(), before + 2);
  EXPECT_TRUE(f.log_texts().empty());
  ASSERT_TRUE(f.clock.await_waiting(1));
  f.clock.advance(chat::kDropWindow);
  ASSERT_TRUE(f.eventually([&] { return f.log_texts().size() == 1; }));
  bool counted = false;
  // Two counts are right, depending on the race with the worker. If it takes the first post off
  // the queue during the flood, one more post fits and one fewer is dropped; if it gets there
  // after the flood, just the queue's capacity is kept.
  for (std::size_t dropped = kFlood - 1 - kChatPostsQueued; dropped <= kFlood - kChatPostsQueued; ++dropped) {
    counted = counted || f.logs[0] == std::pair<std::string, std::string>{
                                          "skip", i18n::tr("roulette.chat_dropped", {{"count", dropped}})};
  }
  EXPECT_TRUE(counted) << f.logs[0].second;
  {
    std::lock_guard lock(held_mutex);
    release = true;
  }
  held_changed.notify_all();
  ASSERT_TRUE(f.eventually([&] { return f.chat_lines().size() >= kChatPostsQueued; }));
  EXPECT_EQ(f.chat_lines()[0], "Roulette for 300: 1 of 1 ready. Ab 100%");
}

TEST(RouletteChat, TheShowcasePauseTheLimitAndTheRouletteOff) {
  Fixture f;
  f.access.auth.access = "token";
  f.set([](records::Config& c) {
    c.roulette.amount = 299.999;
    c.roulette.chat_command_cooldown_s = 30;
    for (int i = 0; i < 40; ++i) {
      records::RouletteOption o = option(std::to_string(i));
      // Forty names of over 30 characters each cannot fit in one chat message, so the answer has
      // to be cut and end in an ellipsis.
      o.name = std::string(30, 'n') + std::to_string(i);
      c.roulette.options.push_back(o);
    }
  });
  EXPECT_TRUE(f.roulette->roulette_showcase("!рулетка"));
  f.clock.advance(5s);
  EXPECT_TRUE(f.roulette->roulette_showcase("!рулетка"));  // swallowed inside the pause
  ASSERT_TRUE(f.eventually([&] { return f.chat_lines().size() == 1; }));
  const std::string answer = f.chat_lines()[0];
  EXPECT_TRUE(answer.starts_with("Roulette for 300.00: 40 of 40 ready.")) << answer;
  EXPECT_TRUE(answer.ends_with(" …")) << answer;
  std::size_t characters = 0;
  // Counts characters, not bytes, by skipping UTF-8 continuation bytes (10xxxxxx): the three-byte
  // ellipsis counts once.
  for (char c : answer) characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  EXPECT_LE(characters, 442u);
  // This makes 30 s since the answered command. The one swallowed at 5 s did not restart the
  // pause, or it would last until 35 s.
  f.clock.advance(25s);
  EXPECT_TRUE(f.roulette->roulette_showcase("!рулетка"));
  EXPECT_TRUE(f.eventually([&] { return f.chat_lines().size() == 2; }));

  f.set([](records::Config& c) {
    c.roulette.enabled = false;
    c.roulette.chat_command_cooldown_s = 0;
  });
  // With the roulette off the command is not claimed at all, unlike an empty option list, which is
  // still answered with "0 of 0".
  EXPECT_FALSE(f.roulette->roulette_showcase("!рулетка"));
  f.set([](records::Config& c) {
    c.roulette.enabled = true;
    c.roulette.options.clear();
  });
  EXPECT_TRUE(f.roulette->roulette_showcase("!рулетка"));
  EXPECT_TRUE(f.eventually([&] { return f.chat_lines().size() == 3; }));
  EXPECT_EQ(f.chat_lines()[2], "Roulette for 300.00: 0 of 0 ready.");
}

}  // namespace
}  // namespace zt::roulette
