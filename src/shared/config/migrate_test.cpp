/*
 * Checks the move of legacy rules in three stages: taking the key out of a step list, turning
 * whole rules into actions, and putting repeat timing back from an older config. The conversion
 * tests compare exact values at the edges, such as a 40 ms and a 41 ms hold or a repeat of 0. The
 * move and repair tests also put unrelated groups, actions and games into the config to show that
 * they stay as they were.
 */
#include "shared/config/migrate.hpp"

#include <gtest/gtest.h>

#include "codec/records/defaults.hpp"
#include "shared/config/testing/catalogues.hpp"

namespace zt::config {
namespace {

using namespace records;

// The move asks the translations for the name of the legacy group, so the catalogues are set up
// before each test; the sample test expects "My rules" from them.
class Migrate : public ::testing::Test {
 protected:
  void SetUp() override { testing::use_app_catalogues(); }
};

// One row of the table: `left` is what must remain in the step list after the call, and `what` is
// printed when the row fails.
struct KeyStepCase {
  const char* what;
  std::vector<Step> steps;
  KeySettings expected;
  std::vector<Step> left;
};

TEST_F(Migrate, TakeKeyStepTakesTheFirstKeyLikeStep) {
  const step::Key tap{.code = "KeyS", .hold_ms = 40};
  const step::Delay wait{.ms = 500};
  const step::Dim dim{.level = 92, .seconds = 10.0f};
  // The rows that leave out the gap show the defaults of the step types: 60 ms for a key and 100
  // ms for a click. A hold step has no gap or repeat of its own and gives 0 and 1.
  const std::vector<KeyStepCase> cases = {
      {"a 40 ms hold is a tap", {tap}, {"KeyS", {}, 0.0f, 1, 60, 0.0f}, {}},
      {"41 ms is held", {step::Key{.code = "KeyS", .hold_ms = 41}}, {"KeyS", {}, 0.041f, 1, 60, 0.0f}, {}},
      {"a key step keeps its repeat, gap and time",
       {step::Key{.code = "Tab", .mods = {"alt"}, .hold_ms = 1500, .repeat = 0, .gap_ms = 7, .for_s = 2.5f}},
       {"Tab", {"alt"}, 1.5f, 0, 7, 2.5f},
       {}},
      {"a hold presses once for its seconds",
       {step::Hold{.code = "KeyW", .mods = {"shift"}, .seconds = 3.0f}},
       {"KeyW", {"shift"}, 3.0f, 1, 0, 0.0f},
       {}},
      {"a click of x2 becomes Mouse5 and the rest keeps its order",
       {wait, step::Click{.button = "x2", .repeat = 3, .gap_ms = 200}, tap},
       {"Mouse5", {}, 0.0f, 3, 200, 0.0f},
       {wait, tap}},
      {"an unknown button stays as it is",
       {step::Click{.button = "back"}},
       {"back", {}, 0.0f, 1, 100, 0.0f},
       {}},
      {"no key-like step", {wait, dim}, {}, {wait, dim}},
  };
  for (const auto& c : cases) {
    // take_key_step edits its argument, so each row works on a copy and the result is compared
    // with `left` afterwards.
    std::vector<Step> steps = c.steps;
    EXPECT_EQ(take_key_step(steps), c.expected) << c.what;
    EXPECT_EQ(steps, c.left) << c.what;
  }
  // The button x2 is missing here because the table above covers it. The first entry names
  // std::pair so that the type of the whole list can be deduced from it.
  for (auto [button, name] : {std::pair{"left", "Mouse1"},
                              {"right", "Mouse2"},
                              {"middle", "Mouse3"},
                              {"x1", "Mouse4"},
                              {"wheel_up", "WheelUp"},
                              {"wheel_down", "WheelDown"}}) {
    std::vector<Step> steps = {step::Click{.button = button}};
    EXPECT_EQ(take_key_step(steps).code, name) << button;
  }
}

TEST_F(Migrate, TheSampleRulesBecomeThreeActionsOfTheLegacyGroup) {
  Config c = config_default();
  // A group that is there beforehand shows that the legacy group is appended after it, at index 1,
  // and does not replace it.
  c.ai.groups.push_back(Group{.id = "g-mine", .name = "Mine"});
  // Stops the test on a wrong count, since the checks below rely on three moved rules.
  ASSERT_EQ(move_legacy_rules(c), 3u);

  EXPECT_TRUE(c.rules.empty());
  EXPECT_TRUE(c.ai.migrated);
  EXPECT_TRUE(c.ai.repeats_restored);
  ASSERT_EQ(c.ai.groups.size(), 2u);
  EXPECT_EQ(c.ai.groups[1], (Group{.id = "g-legacy", .name = "My rules", .enabled = true}));
  ASSERT_EQ(c.ai.custom.size(), 3u);

  const AiAction& stop = c.ai.custom[0];
  EXPECT_EQ(stop.id, "custom-0-r-stop");
  EXPECT_EQ(stop.code, "KeyS");
  EXPECT_TRUE(stop.mods.empty());
  EXPECT_EQ(stop.hold_s, 0.0f);
  EXPECT_EQ(stop.repeat, 1u);
  EXPECT_EQ(stop.gap_ms, 60u);
  EXPECT_EQ(stop.for_s, 0.0f);
  EXPECT_TRUE(stop.extra.empty());
  EXPECT_EQ(stop.min_amount, 100.0);
  EXPECT_FALSE(stop.enabled);
  EXPECT_TRUE(stop.amount_on);
  EXPECT_FALSE(stop.points_on);
  EXPECT_EQ(stop.points_cooldown_s, 30u);
  EXPECT_TRUE(stop.manual);
  EXPECT_EQ(stop.group, "g-legacy");
  EXPECT_EQ(stop.custom_name, "Stop the hero");
  EXPECT_FALSE(stop.then_click.has_value());

  const AiAction& dark = c.ai.custom[1];
  EXPECT_EQ(dark.id, "custom-1-r-dark");
  // The only step of this rule is a dim, which is not key-like: the code stays empty, the gap is
  // 0, the repeat goes from 0 to 1, and the dim remains in `extra`.
  EXPECT_EQ(dark.code, "");
  EXPECT_EQ(dark.repeat, 1u);
  EXPECT_EQ(dark.gap_ms, 0u);
  EXPECT_EQ(dark.extra, (std::vector<Step>{step::Dim{.level = 92, .color = "#000000", .seconds = 10.0f}}));
  EXPECT_EQ(dark.min_amount, 300.0);

  const AiAction& alttab = c.ai.custom[2];
  const step::Key tab{.code = "Tab", .mods = {"alt"}, .hold_ms = 40, .repeat = 1, .gap_ms = 60};
  EXPECT_EQ(alttab.id, "custom-2-r-alttab");
  EXPECT_EQ(alttab.code, "Tab");
  EXPECT_EQ(alttab.mods, (std::vector<std::string>{"alt"}));
  EXPECT_EQ(alttab.gap_ms, 60u);
  // Only the first key-like step becomes the action's key; the wait and the second Tab press stay
  // in `extra` in their order.
  EXPECT_EQ(alttab.extra, (std::vector<Step>{step::Delay{.ms = 3000}, tab}));
  EXPECT_EQ(alttab.min_amount, 500.0);
}

TEST_F(Migrate, RuleFieldsCarryOverAndTheInputBlockDoesNot) {
  Config c;
  // The repeat of 0 goes through key_settings_of unchanged and becomes 1 in action_from_rule.
  Rule r = new_rule("r-x", "X", 42.5, {step::Key{.code = "KeyQ", .repeat = 0}});
  r.enabled = true;
  r.trigger = Trigger::points;
  r.mode = MatchMode::range;
  r.amount_to = 99.0;
  r.reward = Reward{.id = "rw", .title = "T", .cost = 5, .prompt = "P"};
  r.cooldown_s = 12;
  // Set to true so that the false checked at the end shows the flag being dropped, not merely left
  // at a default.
  r.block_input = true;
  c.rules = {r};
  // With an action already in the list, the moved one lands at index 1 but still gets the id
  // "custom-0-r-x": the number is the rule's position, not the action's.
  c.ai.custom = {AiAction{.id = "mine"}};
  ASSERT_EQ(move_legacy_rules(c), 1u);

  ASSERT_EQ(c.ai.custom.size(), 2u);
  EXPECT_EQ(c.ai.custom[0].id, "mine");
  const AiAction& a = c.ai.custom[1];
  EXPECT_EQ(a.id, "custom-0-r-x");
  EXPECT_TRUE(a.enabled);
  EXPECT_EQ(a.repeat, 1u) << "a repeat of 0 presses once";
  EXPECT_FALSE(a.amount_on);
  EXPECT_TRUE(a.points_on);
  EXPECT_EQ(a.amount_mode, MatchMode::range);
  EXPECT_EQ(a.amount_to, 99.0);
  // `r` still has its reward because c.rules received a copy, and the move emptied only that copy.
  EXPECT_EQ(a.reward, r.reward);
  EXPECT_EQ(a.points_cooldown_s, 12u);
  EXPECT_FALSE(a.block_input);
}

// With no rules the function returns right after setting `migrated`, before it adds a group or
// sets `repeats_restored`.
TEST_F(Migrate, NoRulesOnlyMarksTheMove) {
  Config c;
  c.rules.clear();
  EXPECT_EQ(move_legacy_rules(c), 0u);
  EXPECT_TRUE(c.ai.migrated);
  EXPECT_FALSE(c.ai.repeats_restored) << "the repair still has to run";
  EXPECT_TRUE(c.ai.groups.empty());
  EXPECT_TRUE(c.ai.custom.empty());
}

TEST_F(Migrate, RestoreTakesTimingOnlyWhereTheKeyMatchesAndNoTimeIsSet) {
  Config before;
  // One rule for each outcome: "a" gives gap, time and hold, "b" meets an action that has its own
  // time, "c" one with another key, and "d" has no time but still gives its gap.
  before.rules = {
      new_rule("a", "", 1, {step::Key{.code = "KeyA", .hold_ms = 300, .gap_ms = 250, .for_s = 4.0f}}),
      new_rule("b", "", 1, {step::Key{.code = "KeyB", .gap_ms = 250, .for_s = 4.0f}}),
      new_rule("c", "", 1, {step::Key{.code = "KeyC", .gap_ms = 250, .for_s = 4.0f}}),
      new_rule("d", "", 1, {step::Key{.code = "KeyD", .hold_ms = 900, .gap_ms = 250}}),
  };
  Config c;
  c.ai.custom = {
      AiAction{.id = "custom-0-a", .code = "KeyA", .hold_s = 0.0f, .repeat = 7, .gap_ms = 500},
      AiAction{.id = "custom-1-b", .code = "KeyB", .gap_ms = 500, .for_s = 1.5f},
      AiAction{.id = "custom-2-c", .code = "KeyX", .gap_ms = 500},
      AiAction{.id = "custom-3-d", .code = "KeyD", .hold_s = 2.0f, .gap_ms = 500},
  };
  // Same id and key as the first custom action, but stored under a game, to show that the search
  // covers only `ai.custom`.
  c.ai.games["dota2"] = {AiAction{.id = "custom-0-a", .code = "KeyA", .gap_ms = 500}};
  // A copy of the whole config before the repair, used below for the custom actions as well as for
  // the games.
  const Config untouched_games = c;
  restore_repeats_from(c, before);

  EXPECT_EQ(c.ai.custom[0].gap_ms, 250u);
  EXPECT_EQ(c.ai.custom[0].for_s, 4.0f);
  // The rule's 300 ms become 0.3 s, taken because the action's hold was 0.
  EXPECT_EQ(c.ai.custom[0].hold_s, 0.3f) << "a missing hold is taken as well";
  EXPECT_EQ(c.ai.custom[0].repeat, 7u) << "the repeat stays";
  EXPECT_EQ(c.ai.custom[1], untouched_games.ai.custom[1]) << "an action with a time of its own";
  EXPECT_EQ(c.ai.custom[2], untouched_games.ai.custom[2]) << "another key";
  // The rule for KeyD has no time, so the action's time stays 0 while its gap still goes from 500
  // to 250. Its hold of 2 s is kept over the rule's 0.9 s.
  EXPECT_EQ(c.ai.custom[3].gap_ms, 250u);
  EXPECT_EQ(c.ai.custom[3].hold_s, 2.0f) << "a hold of its own stays";
  EXPECT_EQ(c.ai.games, untouched_games.ai.games);
}

}  // namespace
}  // namespace zt::config
