/*
 * Checks the conversion of key actions into steps, the cooldown arithmetic, and the path that
 * joins them and queues the result. The conversion tests are pure, while the others use a harness
 * with a hand-moved clock and vectors for the log and the queue. The message catalogue is global
 * state: the cooldown test loads one and resets it at the end, because the other tests expect bare
 * message keys.
 */
#include "ai/key_action_effect.hpp"

#include <gtest/gtest.h>

#include "zav/i18n/i18n.hpp"

namespace zt::ai {
namespace {

using namespace std::chrono_literals;
namespace step = records::step;

// The fixed id "act" shows up in rule ids and in the cooldown key "amt:act".
records::AiAction key(std::string code, float hold_s, std::uint32_t repeat, std::uint32_t gap_ms,
                      float for_s = 0) {
  records::AiAction a;
  a.id = "act";
  a.code = std::move(code);
  a.hold_s = hold_s;
  a.repeat = repeat;
  a.gap_ms = gap_ms;
  a.for_s = for_s;
  return a;
}

// Gives an empty list when there is no rule, so a failed conversion shows as a wrong step count.
std::vector<records::Step> steps_of(const records::AiAction& a) {
  auto rule = action_to_rule(a, "key");
  return rule ? rule->steps : std::vector<records::Step>{};
}

TEST(ActionToRule, InputSteps) {
  struct Case {
    records::AiAction action;
    records::Step want;
  };
  // The gap of 500 is there to be overridden: the expected step has 80, which proves that the id
  // decides the timing.
  auto tp_base = key("KeyT", 0, 2, 500);
  tp_base.id = "tp_base";
  // Rows differ in one input where possible, to show which field picks the branch. "KeyF" held 1.5
  // s is a hold when pressed once, but with 3 repeats it becomes presses of 1500 ms. With no hold
  // and 5 repeats, a gap of 30 gives presses of 15 ms and a gap of 200 gives 40.
  const Case cases[] = {
      {key("Mouse1", 3, 1, 0), step::Click{.button = "left", .repeat = 1, .gap_ms = 5, .for_s = 3}},
      {key("Mouse1", 3, 1, 0, 5), step::Click{.button = "left", .repeat = 1, .gap_ms = 5, .for_s = 5}},
      {key("WheelDown", 0, 0, 50),
       step::Click{.button = "wheel_down", .repeat = 1, .gap_ms = 50, .for_s = 0}},
      {key("KeyF", 1.5f, 1, 0), step::Hold{.code = "KeyF", .mods = {}, .seconds = 1.5f}},
      {key("KeyF", 1.5f, 3, 0),
       step::Key{.code = "KeyF", .mods = {}, .hold_ms = 1500, .repeat = 3, .gap_ms = 5}},
      {key("KeyF", 0, 1, 0), step::Key{.code = "KeyF", .mods = {}, .hold_ms = 40, .repeat = 1, .gap_ms = 5}},
      {key("KeyF", 0, 5, 30),
       step::Key{.code = "KeyF", .mods = {}, .hold_ms = 15, .repeat = 5, .gap_ms = 30}},
      {key("KeyF", 0, 5, 200),
       step::Key{.code = "KeyF", .mods = {}, .hold_ms = 40, .repeat = 5, .gap_ms = 200}},
      {key("KeyF", 0, 1, 0, 10),
       step::Key{.code = "KeyF", .mods = {}, .hold_ms = 2, .repeat = 1, .gap_ms = 5, .for_s = 10}},
      {key("KeyF", 1e30f, 3, 0),
       step::Key{.code = "KeyF", .mods = {}, .hold_ms = 4294967295u, .repeat = 3, .gap_ms = 5}},
      {tp_base, step::Key{.code = "KeyT", .mods = {}, .hold_ms = 40, .repeat = 2, .gap_ms = 80}},
  };
  for (const auto& c : cases) {
    auto steps = steps_of(c.action);
    ASSERT_EQ(steps.size(), 1u) << c.action.code;
    // The hold and repeat are printed as well because many rows share the code "KeyF".
    EXPECT_EQ(steps[0], c.want) << c.action.code << " " << c.action.hold_s << " " << c.action.repeat;
  }
}

TEST(ActionToRule, FollowUpClickExtraStepsAndNoKey) {
  auto a = key("KeyQ", 0, 1, 0);
  a.then_click = "right";
  a.extra = {step::Delay{.ms = 7}};
  a.custom_name = "Хук";
  a.block_input = true;
  auto rule = action_to_rule(a, "pts");
  ASSERT_TRUE(rule);
  EXPECT_EQ(rule->id, "pts-act");
  EXPECT_EQ(rule->name, "ai.key");  // no catalogue loaded: the key
  EXPECT_TRUE(rule->block_input);
  // The order is the key press, the 60 ms pause, the click, then the extra step.
  ASSERT_EQ(rule->steps.size(), 4u);
  EXPECT_EQ(rule->steps[1], records::Step(step::Delay{.ms = 60}));
  EXPECT_EQ(rule->steps[2], records::Step(step::Click{.button = "right", .repeat = 1, .gap_ms = 100}));
  EXPECT_EQ(rule->steps[3], records::Step(step::Delay{.ms = 7}));

  // A follow-up click alone makes no rule, with an empty code or with an unknown one.
  auto nothing = key("", 0, 1, 0);
  nothing.then_click = "left";
  EXPECT_FALSE(action_to_rule(nothing, "key"));
  nothing.code = "NoSuchKey";
  EXPECT_FALSE(action_to_rule(nothing, "key"));
  nothing.extra = {step::Delay{.ms = 1}};
  // The extra step makes a rule without a usable key, and the follow-up click, still set here,
  // stays out of it.
  EXPECT_EQ(steps_of(nothing), std::vector<records::Step>{step::Delay{.ms = 1}});
}

// The callbacks capture `this`, so a harness must stay where it was built and not be copied or
// moved. `ai` is declared before `services`, which refers to it.
struct Harness {
  AiState ai{"/nonexistent"};
  MonoTime now{std::chrono::hours(1)};
  std::vector<std::string> log;
  std::vector<records::Rule> queued;
  AiServices services{ai,
                      [this](std::string_view kind, const std::string& text) {
                        log.push_back(std::string(kind) + ": " + text);
                      },
                      [] { return std::string(); },
                      [this](const records::Config&, records::Rule r, const std::string&, std::uint32_t,
                             bool) { queued.push_back(std::move(r)); },
                      [this] { return now; }};
};

TEST(KeyActionCooldown, RefusesWithTheSecondsLeft) {
  i18n::i18n_reset_for_tests();
  ASSERT_TRUE(i18n::i18n_add_catalogue(i18n::Lang::en, R"({"ai":{"cooldown":"{name}: {left} s"}})"));
  Harness h;
  auto a = key("KeyF", 0, 1, 0);
  // Starts the cooldown at time 0; the times below count from here.
  EXPECT_FALSE(check_action_cooldown(h.services, 10, a, "F", false));
  h.now += 9500ms;
  // 9.5 s counts as 9 whole seconds, so 1 s is left of 10.
  EXPECT_EQ(check_action_cooldown(h.services, 10, a, "F", false), "F: 1 s");
  EXPECT_EQ(h.log, std::vector<std::string>{"skip: F: 1 s"});
  EXPECT_FALSE(check_action_cooldown(h.services, 10, a, "F", true));  // a test neither waits
  h.now += 700ms;                                                     // 10.2 s after the first
  // Passes at 10.2 s and restarts the cooldown. Had the test run at 9.5 s been recorded, this call
  // would be refused.
  EXPECT_FALSE(check_action_cooldown(h.services, 10, a, "F", false));
  h.now += 1s;
  // 1 s after the restart, so the action is refused again; the cooldown of 0 on the next line
  // passes despite the stored time.
  EXPECT_TRUE(check_action_cooldown(h.services, 10, a, "F", false));
  EXPECT_FALSE(check_action_cooldown(h.services, 0, a, "F", false));

  // A stored time ahead of now counts as no time elapsed; a huge cooldown does not wrap.
  Harness g;
  g.services.ai.with_cooldowns([&](auto& m) {
    m["amt:act"] = g.now + 5s;
    return 0;
  });
  // With no time elapsed the whole cooldown is left, here the largest 32-bit value.
  EXPECT_EQ(check_action_cooldown(g.services, 4294967295u, a, "F", false), "F: 4294967295 s");
  i18n::i18n_reset_for_tests();
}

TEST(RunKeyAction, QueuesOrRefuses) {
  Harness h;
  records::Config c;
  c.ai.cooldown_s = 10;
  auto a = key("KeyF", 0, 1, 0);
  // With neither a game nor a custom name, the display name is the action's id.
  EXPECT_EQ(run_key_action(h.services, c, std::nullopt, a, "Маша", 0, false), std::string("act"));
  ASSERT_EQ(h.queued.size(), 1u);
  EXPECT_EQ(h.queued[0].id, "key-act");
  EXPECT_FALSE(run_key_action(h.services, c, std::nullopt, a, "Маша", 0, false));  // cooling down
  // The clock has not moved, so this passes because of the test flag alone.
  EXPECT_TRUE(run_key_action(h.services, c, std::nullopt, a, "test", 3000, true));
  auto none = key("", 0, 1, 0);
  // Needs an id of its own: under "act" the running cooldown would refuse it before the missing
  // key is noticed.
  none.id = "none";
  EXPECT_EQ(run_key_action(h.services, c, std::nullopt, none, "x", 0, false),
            std::unexpected(std::string("ai.no_key")));
  EXPECT_EQ(h.log.back(), "error: ai.no_key");
  // The first call and the test run were queued; the two refusals added nothing.
  EXPECT_EQ(h.queued.size(), 2u);
}

}  // namespace
}  // namespace zt::ai
