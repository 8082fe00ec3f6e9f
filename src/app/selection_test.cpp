#include "app/selection.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace zt::app {
namespace {

using namespace std::chrono_literals;

records::AiAction action(std::string id, std::string reward_id = "", bool points_on = false) {
  records::AiAction a;
  a.id = std::move(id);
  a.reward.id = std::move(reward_id);
  a.points_on = points_on;
  return a;
}

// General actions "jump", "a:b" (an id with a colon of its own), "boom" and a second "jump"; the
// game "dota2" with its own "jump" and "tp".
records::Config sample_config() {
  records::Config c;
  c.ai.custom = {action("jump"), action("a:b", "r-ab"), action("boom", "r-boom", true), action("jump")};
  c.ai.games["dota2"] = {action("jump", "", true), action("tp", "r-tp", true)};
  return c;
}

TEST(Selection, QualifiedIdFindsTheFirstActionWithExactlyThatKey) {
  const records::Config c = sample_config();
  const auto actions = ai::all_key_actions(c);
  const records::AiAction* general_jump = &c.ai.custom[0];
  const records::AiAction* dota_jump = &c.ai.games.at("dota2")[0];
  struct Case {
    const char* target;
    const records::AiAction* want;
  };
  const Case cases[] = {
      {"jump", general_jump},  // the first of the two general "jump"s
      {"dota2:jump", dota_jump},
      {"dota2:tp", &c.ai.games.at("dota2")[1]},
      {"a:b", &c.ai.custom[1]},  // compared whole, not read as game "a"
      {"tp", nullptr},           // a bare id never names a game's action
      {"dota2:boom", nullptr},   // nor a game-qualified id a general one
      {"dota2:JUMP", nullptr},
      {"Dota2:jump", nullptr},
      {"dota2:", nullptr},
      {"dota2jump", nullptr},
      {"dota2:jum", nullptr},
      {"dota2:jumps", nullptr},
      {"", nullptr},
  };
  for (const auto& k : cases) {
    const auto found = find_action_by_qualified_id(actions, k.target);
    EXPECT_EQ(found ? found->action : nullptr, k.want) << k.target;
    // Straight over the settings, the same answer.
    const auto in_place = ai::find_action_by_qualified_id(c, k.target);
    EXPECT_EQ(in_place ? in_place->action : nullptr, k.want) << k.target;
    EXPECT_EQ(in_place ? in_place->game : std::nullopt, found ? found->game : std::nullopt) << k.target;
  }
}

TEST(Selection, ActionsWithoutAnyRewardAreCollectedByQualifiedId) {
  const records::Config c = sample_config();
  EXPECT_EQ(save_config_collect(ai::all_key_actions(c)),
            (std::vector<std::string>{"jump", "jump", "dota2:jump"}));
  EXPECT_EQ(save_config_collect({}), std::vector<std::string>{});
}

TEST(Selection, RuleListItemsCarryTheQualifiedIdAndFallBackForNameAndAmount) {
  records::Config c;
  records::AiAction named = action("tp", "r1", true);
  named.custom_name = "Teleport";
  named.min_amount = 150.5;
  named.enabled = true;
  named.amount_on = true;
  named.words = "тп; teleport,";
  named.reward.title = "Teleport now";
  c.ai.games["dota2"] = {named};
  records::AiAction bare = action("jump");
  bare.min_amount = std::numeric_limits<double>::quiet_NaN();
  records::AiAction endless = action("dance");
  endless.min_amount = std::numeric_limits<double>::infinity();
  c.ai.custom = {bare, endless};

  const json::Array items = bridge_rule_list_items(ai::all_key_actions(c));
  ASSERT_EQ(items.size(), 3u);
  const json::Value jump_item = json::Object{
      {"amount", nullptr}, {"amount_on", false}, {"enabled", false}, {"id", "jump"},
      {"name", "jump"},    {"points_on", false}, {"reward", ""},     {"words", ""},
  };
  EXPECT_EQ(items[0], jump_item);
  EXPECT_TRUE(items[1].find("amount")->is_null());
  EXPECT_EQ(items[1].find("name")->as_string(), "dance");
  const json::Value tp_item = json::Object{
      {"amount", 150.5},    {"amount_on", true}, {"enabled", true},          {"id", "dota2:tp"},
      {"name", "Teleport"}, {"points_on", true}, {"reward", "Teleport now"}, {"words", "тп; teleport,"},
  };
  EXPECT_EQ(items[2], tp_item);
}

TEST(Selection, WatchedRewardsAreThoseOfPointActionsThenTheExtraOne) {
  records::Config c = sample_config();
  c.ai.custom.push_back(action("again", "r-tp", true));  // the same reward twice stays twice
  const auto actions = ai::all_key_actions(c);
  // "a:b" has a reward but no points; the dota2 "jump" takes points but has no reward yet.
  const std::vector<std::string> from_actions{"r-boom", "r-tp", "r-tp"};
  EXPECT_EQ(watched_reward_ids(actions, std::nullopt), from_actions);
  EXPECT_EQ(watched_reward_ids(actions, ""), from_actions);
  std::vector<std::string> with_extra = from_actions;
  with_extra.push_back("music");
  EXPECT_EQ(watched_reward_ids(actions, "music"), with_extra);
}

}  // namespace
}  // namespace zt::app
